// Reading the bundle information: a property list whose top-level dictionary holds strings.
#include <string>

#include "weft/config.h"

namespace weft {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Goes through the text once and never looks again at what it wrote, so "&amp;lt;" becomes "&lt;"
// and not "<". An '&' that starts none of the five entities, as in "&#38;", is copied as it
// stands.
std::string unescape(std::string_view text) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (auto [entity, ch] : entities) {
        if (text.substr(i, entity.size()) == entity) {
          out += ch;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

// Gives an empty string when no string value is found, which a caller cannot tell from a value
// that is itself empty.
std::string bundle_value(std::string_view plist, std::string_view key) {
  const std::string wanted = "<key>" + std::string(key) + "</key>";
  for (std::size_t at = plist.find(wanted); at != std::string_view::npos; at = plist.find(wanted, at + 1)) {
    std::size_t p = at + wanted.size();
    while (p < plist.size() && is_space(plist[p])) ++p;
    constexpr std::string_view open = "<string>", close = "</string>";
    // A key followed by another type, such as <true/>, is passed over, and the search goes on to
    // the next key of that name.
    if (plist.substr(p, open.size()) != open) continue;
    p += open.size();
    std::size_t end = plist.find(close, p);
    if (end == std::string_view::npos) return {};
    return unescape(plist.substr(p, end - p));
  }
  return {};
}

}  // namespace weft
