#include "weft/download.h"

#include <optional>

#include "weft/json.h"
#include "weft/url.h"

namespace weft {
namespace {

constexpr std::size_t max_name_bytes = 255;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

bool may_download(std::string_view page_url, std::string_view home_url) {
  std::optional<Url> page = parse_url(page_url);
  std::optional<Url> home = parse_url(home_url);
  if (!page || !home || page->scheme != "https" || home->scheme != "https") return false;
  return page->origin() == home->origin();
}

std::string download_file_name(std::string_view suggested) {
  // The engine's suggestion comes from the page (a download attribute, a header): it may
  // name a folder, climb out of one, or hide the file.
  std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name.push_back(c);
  // Bytes that are not UTF-8 become U+FFFD, so that the name is text in every file manager.
  name = Json::parse(json_literal(name)).get<std::string>();
  std::size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  name = std::string(cut_utf8(name, max_name_bytes));
  return name.empty() ? "download" : name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  // The number goes before the extension, so that the kind stays the same, and the stem is
  // cut to make room. Where that gives back the name itself (a name of the longest length
  // that already ends in this number loses just that number to the cut), the stem loses one
  // character more; where no character of the stem is left, the extension goes with the
  // cut, so that the name never starts with the number's blank.
  for (std::size_t ext_start : {dot, name.size()}) {
    std::string_view ext = name.substr(ext_start);
    if (ext.size() + number.size() >= max_name_bytes) continue;
    std::string_view stem = cut_utf8(name.substr(0, ext_start), max_name_bytes - number.size() - ext.size());
    for (int shorter = 0; shorter < 2 && !stem.empty(); ++shorter, stem = cut_utf8(stem, stem.size() - 1)) {
      std::string numbered = std::string(stem) + number + std::string(ext);
      if (numbered != name) return numbered;
    }
  }
  return std::string(name) + number;  // only for an empty name
}

}  // namespace weft
