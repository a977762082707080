#include "weft/notice.h"

namespace weft {

Status check_notice(const Notice& notice) {
  if (notice.id.empty()) return make_error(ErrorKind::invalid_argument, "a notice needs an id");
  for (const NoticeButton& button : notice.buttons)
    // An empty id would read as the bar being closed.
    if (button.id.empty()) return make_error(ErrorKind::invalid_argument, "a notice's button needs an id");
  return Status::success();
}

}  // namespace weft
