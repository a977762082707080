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
  std::string number = " (" + std::to_string(n) + ")";
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || name.size() - dot + number.size() >= max_name_bytes) dot = name.size();
  std::string_view stem = cut_utf8(name.substr(0, dot), max_name_bytes - number.size() - (name.size() - dot));
  // An extension so long that no character of the name would be left goes with the cut:
  // the name never starts with the number's blank.
  if (stem.empty()) {
    dot = name.size();
    stem = cut_utf8(name, max_name_bytes - number.size());
  }
  return std::string(stem) + number + std::string(name.substr(dot));
}

}  // namespace weft
