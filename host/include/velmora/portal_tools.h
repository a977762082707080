// What a cashier reaches for every day in a portal: its zoom, remembered per portal; the
// counts of what waits in each portal, on its tab, the launcher and the tray; finding in the
// page; and the page's context menu. The decisions are plain functions; the wiring after
// them connects them to the views, the title bar and the desktop.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "velmora/host.h"
#include "weft/app.h"

namespace velmora {

// The portal key shown in the view `label` ("pay_view" gives "pay"); empty for any other view.
std::string_view portal_key_of(std::string_view label);

// The title bar page: the web view labelled "main", or the window "main"'s own view; null
// when there is neither.
weft::WebView* shell_view(weft::App& app);

// ---- zoom

// The levels a browser steps through, from 50 % to 300 %.
inline constexpr std::array<double, 13> zoom_levels = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                      1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The level `steps` steps in (positive) or out (negative) from `level`, which need not be
// one of zoom_levels itself; held at either end.
double zoom_step(double level, int steps);

// A saved level read back: a number within the steps' range, taken to the nearest step;
// nothing for anything else (a damaged or foreign file).
std::optional<double> zoom_from_setting(const weft::Json& saved);

// What the title bar shows beside a portal's tab: "125 %", or nothing at 100 %.
std::string zoom_label(double level);

// The setting that keeps a portal's zoom: "zoom.<portal key>".
std::string zoom_setting(std::string_view key);

// Zooms the portal `key` (the one on show for the empty key) `steps` steps, remembers the
// level and shows it beside its tab. The title bar itself never zooms.
void zoom_portal(weft::App& app, const std::string& key, int steps);
// Sets the portal `key` (the one on show for the empty key) to `level`, as zoom_portal does.
void set_portal_zoom(weft::App& app, const std::string& key, double level);
// Gives each portal view the zoom remembered for it; at start, once the views exist.
void restore_zooms(weft::App& app);

// ---- what waits in each portal

// The count a page's title starts with: "(3) Orders" gives 3. Only an ASCII count in
// parentheses at the very start counts; a count too large for the type reads as its maximum.
std::optional<unsigned> title_count(std::string_view title);

// A count as its tab shows it: "" for none, "99+" above 99.
std::string badge_text(unsigned count);

// The portals' counts and the portals whose notification came while they were hidden, by key.
struct PortalMarks {
  std::map<std::string, unsigned> counts;
  std::set<std::string> notified;
};

// All that waits: each portal's count, or 1 for a portal marked by a notification alone.
unsigned waiting_total(const PortalMarks& marks);

// What the tray icon says: "Velmora", and how many things wait when any do.
std::string tray_tooltip_text(unsigned total);

// The engine reported another title for the page of the portal view `label`: its count
// goes to its tab, the launcher and the tray. Only a page on the portal's own https origin
// has a count; any other page's title counts for nothing.
void on_portal_title(weft::App& app, std::string_view label);
// A notification came from the portal view `label`: when the view is hidden its tab is
// marked until the portal is shown.
void on_portal_notification(weft::App& app, std::string_view label);
// The portal view `label` is now on show: its notification mark goes.
void on_portal_shown(weft::App& app, std::string_view label);

// ---- the title bar page

// Gives a title bar page that has just loaded what it shows beside the tabs (counts, marks,
// zooms); it starts without any.
void sync_title_bar(weft::App& app);

// ---- the page's context menu and the find bar

// The address that hands `text` to a web search in the default browser: at most
// max_search_bytes of it, cut at a character, form-encoded.
std::string web_search_address(std::string_view text);
inline constexpr std::size_t max_search_bytes = 400;

// Carries out an item of the portal `key`'s context menu that the platform leaves to the host.
void on_page_menu(weft::App& app, const std::string& key, const weft::PageMenuRequest& request);

// Opens the find bar of the portal on show.
void find_in_portal(weft::App& app);
// Marks the next or previous match in the portal on show.
void find_again_in_portal(weft::App& app, weft::FindDirection direction);

// ---- printing without asking

// The File menu's check item; its mark shows the way of printing of the portal on show.
inline constexpr std::string_view print_choice_item = "menu_print_without_asking";

// The setting that keeps whether the portal `key` prints without asking:
// "print_without_asking.<portal key>", true or missing.
std::string print_choice_setting(std::string_view key);
// Whether the portal `key` prints without asking: only a setting of exactly true says so.
bool prints_without_asking(weft::App& app, std::string_view key);
// Turns printing without asking on or off for the portal on show, and remembers it.
void toggle_print_without_asking(weft::App& app);
// Gives each portal view the way of printing remembered for it, and the menu its mark; at start.
void restore_print_choices(weft::App& app);
// The portal view `label` is now on show: the menu's mark shows its way of printing.
void show_print_choice(weft::App& app, std::string_view label);

// The bar over a portal whose print failed: "<Portal name> could not print: <why>", closable.
inline constexpr std::string_view print_failed_notice_id = "print_failed";
weft::Notice print_failed_notice(std::string_view portal_name, std::string_view why);

// Sets a portal view's find bar, zoom gesture and context menu before the view is created.
void prepare_portal_tools(weft::App& app, const Portal& portal, weft::WebViewOptions& options);

}  // namespace velmora
