/*
 * Reads text made of [Group] headers and Key=Value lines into a map of groups, each a map from key
 * to value and line number. read_key_file first checks that the whole text is UTF-8, then takes it
 * line by line, adding keys to the group opened last. It stops at the first problem and reports it
 * with its line, so a result is complete only when no problem is set.
 */
#include "weft/key_file.h"

namespace weft {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The '\r' is dropped at the end only, which lets files with CRLF line ends read like the others.
std::string_view trim(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether `text` is UTF-8 in its shortest forms, without surrogates and without NUL.
bool plain_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Bytes 0x80 to 0xC1 get length 0: they either continue a character or could only start an
    // overlong two-byte form.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > text.size()) return false;
    // The shift leaves the payload bits of the lead byte. For E2 82 AC the length is 3 and the
    // mask 0x0F, so code goes from 0x2 to 0x82 to 0x20AC.
    char32_t code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

// The pointer leads into this KeyFile, so it must not outlive it; null means there is no such
// group.
const std::map<std::string, KeyFileValue>* KeyFile::group(std::string_view name) const {
  auto found = groups.find(name);
  return found == groups.end() ? nullptr : &found->second;
}

KeyFileRead read_key_file(std::string_view text) {
  KeyFileRead read;
  // Returns a copy of what was read so far, so groups from before the problem are still in it.
  auto fail = [&](std::size_t line, std::string what) {
    read.problem = KeyFileProblem{line, std::move(what)};
    return read;
  };
  // Lines count from 1, so 0 stands for the text as a whole.
  if (!plain_utf8(text)) return fail(0, "is not UTF-8 text");
  std::map<std::string, KeyFileValue>* group = nullptr;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail(number, "has a group name that is not closed by ']'");
      std::string name(line.substr(1, line.size() - 2));
      if (name.find_first_of("[]") != std::string::npos) return fail(number, "has a group name with a bracket in it");
      auto [it, added] = read.file.groups.try_emplace(name);
      if (!added) return fail(number, "gives the group [" + name + "] a second time");
      // Adding further groups to a std::map does not move this one, so the pointer stays valid.
      group = &it->second;
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail(number, "is neither a [Group] nor a Key=Value line");
    std::string_view key = trim(line.substr(0, equals));
    if (key.empty()) return fail(number, "has no key before '='");
    for (char c : key)
      if (!key_char(c)) return fail(number, "has a key with characters other than letters, digits and '-'");
    if (!group) return fail(number, "gives a key before the first [Group]");
    // Only the first '=' divides the line: "a=b=c" gives key "a" and value "b=c". An empty value
    // is accepted.
    auto [it, added] = group->try_emplace(std::string(key), KeyFileValue{std::string(trim(line.substr(equals + 1))), number});
    if (!added) return fail(number, "gives the key " + std::string(key) + " a second time");
  }
  return read;
}

}  // namespace weft
