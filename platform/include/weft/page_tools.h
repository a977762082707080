// What a web view offers its user besides the page itself: a find bar, a zoom, and a context
// menu that holds only what works in the application. The platform draws them in its own
// widgets (GTK here, AppKit on macOS); a page can neither draw, read nor press them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// ---- the find bar

enum class FindDirection { next, previous };

// How many matches a find bar counts at most; beyond it the bar says "3 of 1000+".
inline constexpr unsigned find_match_limit = 1000;

// What a find bar says of its search: "3 of 17", "No matches", or nothing while its text is
// empty or its matches are not counted yet. `index` counts from 1.
std::string find_status_text(std::string_view text, unsigned index, std::optional<unsigned> count);

// The match a find bar steps to from `index` (counting from 1) among `count`, forwards or
// backwards, round past either end.
unsigned step_match(unsigned index, unsigned count, FindDirection direction);

// ---- the page's context menu

// The items of a page's context menu that the view's owner carries out; the platform does
// the rest itself (back, forward, opening a link as a click would, copying, editing,
// spelling, finding).
enum class PageMenuChoice {
  reload,                // "Reload"
  print,                 // "Print…"
  open_link_in_browser,  // "Open Link in Browser": `link` is the link's address
  search_web,            // "Search the Web for …": `text` is the selected text
};

struct PageMenuRequest {
  PageMenuChoice choice = PageMenuChoice::reload;
  // As the engine reports them: the link under the pointer, the text selected in the page.
  // A page chooses both; neither is more than a value to check.
  std::string link;
  std::string text;
};

using PageMenuHook = std::function<void(const PageMenuRequest&)>;

// How "Search the Web for …" names the selection: its first `max_chars` characters, with an
// ellipsis when there is more, white space folded to single spaces.
std::string search_label(std::string_view selection, std::size_t max_chars = 24);

// ---- spelling

// The languages the pages' text fields are checked in: the desktop's own (`desktop`, as the
// system lists its languages, most preferred first: "bn_BD.UTF-8", "en", "C"...) that name a
// language and a country and have a dictionary, then each of `wanted` that has one and whose
// language is not among them yet. Dictionary names in the form "ll_CC" (or "lll_CC").
std::vector<std::string> spelling_languages(const std::vector<std::string>& desktop,
                                            const std::vector<std::string>& wanted,
                                            const std::function<bool(const std::string&)>& has_dictionary);

}  // namespace weft
