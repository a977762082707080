// Text that goes into a page we write ourselves (an error page, a stand-in portal's answer).
#pragma once

#include <string>
#include <string_view>

namespace weft {

// `text` as HTML character data or a quoted attribute value: the five characters that could
// end either are written as references, everything else as it is.
std::string html_escape(std::string_view text);

}  // namespace weft
