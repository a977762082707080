/*
 * Builds the wording and the small choices behind finding text in a page, searching for a
 * selection and picking spelling dictionaries. The functions keep no state between calls.
 * find_status_text and step_match share one convention: matches are numbered from 1, and 0 means
 * there is no current match. spelling_languages runs each locale through dictionary_name first, so
 * only names of the shape "pt_BR" reach has_dictionary and the result.
 */
#include "weft/page_tools.h"

#include <algorithm>

namespace weft {

std::string find_status_text(std::string_view text, unsigned index, std::optional<unsigned> count) {
  if (text.empty() || !count) return {};
  if (*count == 0) return "No matches";
  // An index of 0 shows as 1, and 9 with a count of 5 as 5. std::clamp needs its bounds in order,
  // so a count of zero has to return before this.
  const unsigned shown = std::clamp(index, 1u, std::min(*count, find_match_limit));
  if (*count >= find_match_limit) return std::to_string(shown) + " of " + std::to_string(find_match_limit) + "+";
  return std::to_string(shown) + " of " + std::to_string(*count);
}

unsigned step_match(unsigned index, unsigned count, FindDirection direction) {
  if (count == 0) return 0;
  // Without a current match, next starts at the first one and any other direction at the last.
  if (index < 1 || index > count) return direction == FindDirection::next ? 1 : count;
  if (direction == FindDirection::next) return index == count ? 1 : index + 1;
  return index == 1 ? count : index - 1;
}

std::string search_label(std::string_view selection, std::size_t max_chars) {
  // White space of any kind becomes one space; the ends are trimmed.
  std::string folded;
  bool space = false;
  for (char c : selection) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // White space is only noted here and written when another character follows, so the end is
      // trimmed too: " a \n b " gives "a b".
      space = !folded.empty();
      continue;
    }
    if (space) folded += ' ';
    space = false;
    folded += c;
  }
  // Characters, not bytes: a UTF-8 sequence is never cut.
  std::size_t chars = 0, end = 0;
  while (end < folded.size() && chars < max_chars) {
    ++end;
    while (end < folded.size() && (static_cast<unsigned char>(folded[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  if (end >= folded.size()) return "Search the Web for \u201C" + folded + "\u201D";
  return "Search the Web for \u201C" + folded.substr(0, end) + "\u2026\u201D";
}

namespace {

// "bn_BD.UTF-8@latin" -> "bn_BD"; anything without a language and a country gives "".
std::string dictionary_name(std::string_view locale) {
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  auto underscore = name.find('_');
  // Two or three letters, then two after the underscore: "es_419" has three there and gives "".
  if (underscore == std::string_view::npos || underscore < 2 || underscore > 3 || name.size() - underscore - 1 != 2)
    return {};
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = i < underscore ? (c >= 'a' && c <= 'z') : i == underscore ? c == '_' : (c >= 'A' && c <= 'Z');
    if (!ok) return {};
  }
  return std::string(name);
}

std::string_view language_of(std::string_view name) { return name.substr(0, name.find('_')); }

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& desktop,
                                            const std::vector<std::string>& wanted,
                                            const std::function<bool(const std::string&)>& has_dictionary) {
  std::vector<std::string> out;
  auto has_language = [&](std::string_view name) {
    return std::any_of(out.begin(), out.end(), [&](const std::string& o) { return language_of(o) == language_of(name); });
  };
  for (const std::string& locale : desktop) {
    std::string name = dictionary_name(locale);
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end() && has_dictionary(name))
      out.push_back(std::move(name));
  }
  // A wanted name only fills in a language still lacking: after "en_GB", "en_US" is passed over.
  // Desktop locales may share a language.
  for (const std::string& name : wanted)
    if (dictionary_name(name) == name && !has_language(name) && has_dictionary(name)) out.push_back(name);
  return out;
}

}  // namespace weft
