// The workstation on the desktop and under trouble: the page shown for a portal that cannot
// be reached, the reloads after a page's process ends or stops answering, the portals'
// notifications, and the remembered print setup. The decisions are plain functions; the
// wiring at the end connects them to the views.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/host.h"
#include "weft/app.h"

namespace velmora {

// The portal's name as the title bar shows it: "Delivery Hub", "Store Admin", "Quick Pay".
std::string_view portal_display_name(std::string_view key);

// ---- a portal that cannot be reached

// The error in plain words, for someone who is not a network engineer.
std::string_view plain_words(weft::LoadError kind);

// Whether a failed load of a portal's document is answered with our own page. Loads that
// were cancelled or stopped on purpose (another navigation, a download) are not failures
// of the portal.
bool shows_unreachable_page(weft::LoadError kind);

// Our page for a portal that cannot be reached: the portal's name, the error in plain
// words, the engine's own message as a detail, and a "Try again" button that loads
// `retry_url` again. Styled as the title bar is, light and dark.
std::string unreachable_page(std::string_view portal_name, const weft::LoadFailure& failure,
                             std::string_view retry_url);

// Whether our page stands in for a failed load of a portal view: only for a failure of an
// address on the portal's own https origin. Any other address that fails to load (a link
// that was the browser's business, another site with a bad certificate) leaves the portal's
// page as it was, with what was typed into it.
bool stands_for_portal(const Portal& portal, const weft::LoadFailure& failure);

// The address "Try again" loads: the failed address when it is on the portal's own origin,
// the portal's start page otherwise.
std::string retry_address(const Portal& portal, std::string_view failed_url);

// The portal views that show our page now; they are loaded again when the network
// comes back.
struct UnreachablePortals {
  std::map<std::string, std::string> retry;  // view label -> address to load again
};

// Our page for a portal view when no portal address is set up: it says so, names the
// files to write (the system's for every user, the user's for one) and shows an example.
std::string no_portal_address_page(std::string_view portal_name, const UnsetPortals& files);

// ---- a page whose process ended or stopped answering, or that would send a form again

// Whether the host may end the page of view `label` by itself when it stops answering: only
// the title bar page, which is ours and holds nothing of the user's. A portal's page may
// hold unsent work; it is ended only when the user asks for a reload.
bool may_end_unasked(std::string_view label);

// How long to wait before reloading a view whose page process ended, given how many ended
// in a row before it: the first reload at once, then 1 s, 2 s, 4 s... up to a minute.
unsigned reload_delay_ms(unsigned ended_in_a_row);

// A page that stays up this long after a reload has recovered: its next end counts as the
// first again.
inline constexpr std::int64_t recovered_after_ms = 60000;
// The title bar page, when it stops answering, gets this long to answer again before it is
// ended and reloaded.
inline constexpr unsigned unresponsive_grace_ms = 5000;
// A portal still not answering this long after the user chose to wait asks again.
inline constexpr unsigned wait_again_ms = 20000;

// The notice bars over a portal view, by id; their on_choice is left to the wiring.
inline constexpr std::string_view unanswering_notice_id = "unanswering";
inline constexpr std::string_view reloaded_notice_id = "reloaded";
inline constexpr std::string_view resend_notice_id = "resend";
// "<Portal name> is not answering." with "Wait" and "Reload".
weft::Notice unanswering_notice(std::string_view portal_name);
// "<Portal name> stopped and was reloaded.", closable.
weft::Notice reloaded_notice(std::string_view portal_name);
// "This page was the answer to a form. Send it again?" with "Send again" and "Load without
// sending"; closing it sends nothing.
weft::Notice resend_notice();

// "The portal pages run without the engine's sandbox...", a warning the user closes.
inline constexpr std::string_view no_sandbox_notice_id = "no-sandbox";
weft::Notice no_sandbox_notice();

// Where the bar about the missing sandbox stands: the view it is over, empty once the user
// has closed it (or when there is none).
struct SandboxNotice {
  std::string over;
};
// Says once, over the portal on show, that the pages run without the engine's sandbox, when
// they do. Called by the setup hook once the views exist.
void tell_about_the_sandbox(weft::App& app);
// Moves that bar, while it stands, over `label`, the portal now on show: it is said where
// the user looks until the user has read it.
void follow_the_portal_on_show(weft::App& app, std::string_view label);

// What the user's choice on the resend bar tells the engine: only "Send again" sends the
// form again; every other choice, closing the bar included, sends nothing.
weft::ResendAnswer resend_answer(std::string_view choice);

// Crash history of one view.
struct Recovery {
  unsigned in_a_row = 0;
  std::optional<std::int64_t> last_end_ms;
  // Records an end at `now_ms` and gives the delay before the reload.
  unsigned on_end(std::int64_t now_ms);
};

// Every view's history, by label; also the views whose pages do not answer now.
struct RecoveryBook {
  std::map<std::string, Recovery> views;
  std::map<std::string, std::uint64_t> unresponsive_since;  // label -> generation of the notice
  std::uint64_t generation = 0;
};

// ---- a portal page's process, which grows with every reload of its page

// The engine keeps some memory of each document a page process drops, so a portal page's
// process holds a little more after every reload of its page. A reload of a page whose
// process holds more than this beyond what it held once the first load in it had settled
// starts the page in a new process, which holds what a first load does.
inline constexpr std::uint64_t page_growth_margin_bytes = std::uint64_t(16) << 20;
// How long after a portal page's first load its process is measured: the page has settled.
inline constexpr unsigned page_settled_ms = 10000;

// Whether a reload starts the page in a new process: when both sizes are known and the
// page's process has grown by more than the margin.
bool reload_needs_new_process(std::optional<std::uint64_t> after_first_load, std::optional<std::uint64_t> now);

// What each portal view's page process held once the first load in it had settled, by
// label; none while that load has not settled yet.
struct PageProcessSizes {
  std::map<std::string, std::uint64_t> after_first_load;
  std::set<std::string> measuring;
};

// ---- notifications

// The origins whose pages may show desktop notifications: the three portals, exactly.
std::vector<std::string> notification_origins(const PortalTable& portals);

// The desktop notification for what a page in view `label` asked to show, or nothing when
// that page may not notify: the view must be a portal view whose committed document is on
// that portal's origin. Title and body are cut to a length a desktop shows.
std::optional<weft::Notification> portal_notification(const PortalTable& portals, std::string_view label,
                                                      std::string_view committed_url,
                                                      const weft::PageNotification& asked);

// How many notifications one portal shows in a minute; the rest are dropped (the first drop
// of each portal is logged). A notice that repeats a tag replaces the earlier one on the
// desktop, and counts like any other.
inline constexpr std::size_t notifications_per_minute = 5;
inline constexpr std::int64_t notification_window_ms = 60000;

// The notifications each portal showed in the last minute, by portal key.
struct NotificationBudget {
  std::map<std::string, std::deque<std::int64_t>, std::less<>> shown_ms;
  std::set<std::string, std::less<>> drop_logged;
  // Takes one notification from `key`'s budget at `now_ms`; false when the minute's is spent.
  bool take(std::string_view key, std::int64_t now_ms);
};

// Longest title and body passed to the desktop, in bytes, cut at a character boundary.
inline constexpr std::size_t max_notification_title = 120;
inline constexpr std::size_t max_notification_body = 400;
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// ---- closing and quitting

// What the user is asked when the page of portal `key` objects to being left as the
// window closes or the application quits: "Leave <Portal name>? Changes you made may not
// be saved.", with "Stay" and "Leave".
weft::LeavePrompt leave_prompt(std::string_view key);

// ---- wiring

// Sets a portal view's hooks (its failed loads, its notifications, its print setup, the
// question asked when its page objects to being left) before the view is created.
void prepare_portal_view(weft::App& app, const Portal& portal, weft::WebViewOptions& options);
// Watches every view for an ended or unanswering page process, and the network for its
// return; called once the views exist.
void watch_views(weft::App& app);

// Reloads the view `label` from its address, never sending a form again, also when its page
// does not answer (it is ended first) or its process has ended, and in a new process when
// its process has grown past the margin. The reload that the title bar, the menu, the
// `reload_portal` command and the bar over a portal that does not answer ask for.
void reload_view(weft::App& app, std::string_view label);

}  // namespace velmora
