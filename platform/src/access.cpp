#include "weft/access.h"

#include "weft/bridge.h"
#include "weft/builtins.h"

namespace weft {

bool is_allowed(App& app, std::string_view command, const Caller& caller) {
  bool local = is_local_page(app, caller);
  if (!is_builtin(command)) return local;
  // Until the grant is resolved from the configuration, only the local page's window
  // drag and printing are granted.
  return local && (command == "window.start_drag" || command == "webview.print");
}

}  // namespace weft
