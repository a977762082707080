// JSON values and the one writer for texts that the host puts into scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace weft {

using Json = nlohmann::json;

// A compact JSON string literal for `text`: quotation marks, backslashes and control
// characters are escaped, everything else is written as it is. Bytes that are not valid
// UTF-8 become U+FFFD, so the result is always a well-formed script literal.
std::string json_literal(std::string_view text);

// Compact JSON text for `value`, with the members of every object sorted by name at every
// depth (nlohmann keeps objects sorted) and strings escaped as json_literal does.
std::string json_text(const Json& value);

}  // namespace weft
