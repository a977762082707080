/*
 * Writes text or a JSON value as compact JSON, replacing invalid UTF-8 with U+FFFD instead of
 * throwing.
 */
#include "weft/json.h"

namespace weft {

std::string json_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace weft
