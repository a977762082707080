// The workstation on the desktop and under trouble; see desktop.h.
#include "velmora/desktop.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "velmora/commands.h"
#include "velmora/portal_tools.h"
#include "weft/html.h"
#include "weft/json.h"
#include "weft/url.h"

namespace velmora {
namespace {

using weft::html_escape;

// A script literal that cannot end the script element it sits in.
std::string script_literal(std::string_view text) {
  std::string literal = weft::json_literal(text), out;
  for (char c : literal) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

const Portal* portal_for_view(const PortalTable& portals, std::string_view label) {
  for (const Portal& portal : portals)
    if (portal.view_label == label) return &portal;
  return nullptr;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The shell's colours and type, so that our page reads as part of the workstation.
constexpr std::string_view page_style = R"(
:root {
  --font-mac: -apple-system, BlinkMacSystemFont, "SF Pro Text", "Helvetica Neue", sans-serif;
  --text-main: #1d1d1f;
  --text-sub: #6e6e73;
  --bg-page: #f8f9fa;
  --bg-button: #ffffff;
  --border: rgba(0, 0, 0, 0.08);
  --shadow: 0 1px 3px rgba(0, 0, 0, 0.12), 0 0.5px 1px rgba(0, 0, 0, 0.08);
}
@media (prefers-color-scheme: dark) {
  :root {
    --text-main: #f5f5f7;
    --text-sub: #a1a1a6;
    --bg-page: #1c1c1e;
    --bg-button: rgba(255, 255, 255, 0.22);
    --border: rgba(255, 255, 255, 0.1);
    --shadow: 0 1px 4px rgba(0, 0, 0, 0.3);
  }
}
html, body { height: 100%; margin: 0; }
body {
  display: flex; align-items: center; justify-content: center;
  font-family: var(--font-mac); background: var(--bg-page); color: var(--text-main);
}
main { max-width: 460px; padding: 32px; text-align: center; }
h1 { font-size: 20px; font-weight: 600; margin: 0 0 10px; }
p { font-size: 14px; line-height: 1.5; color: var(--text-sub); margin: 0 0 22px; }
p.detail { font-size: 12px; margin: 22px 0 0; overflow-wrap: anywhere; }
button {
  font: inherit; font-size: 13px; font-weight: 500; color: var(--text-main);
  padding: 7px 20px; border-radius: 8px; border: 1px solid var(--border);
  background: var(--bg-button); box-shadow: var(--shadow); cursor: pointer;
}
)";

}  // namespace

std::string_view portal_display_name(std::string_view key) {
  if (key == "admin") return "Store Admin";
  if (key == "pay") return "Quick Pay";
  return "Delivery Hub";
}

// ---- a portal that cannot be reached

std::string_view plain_words(weft::LoadError kind) {
  switch (kind) {
    case weft::LoadError::offline:
      return "This computer is not connected to a network. The portal comes back by itself when the connection "
             "returns.";
    case weft::LoadError::host_not_found:
      return "The portal's address could not be found. The network may be down, or its name service is not "
             "answering.";
    case weft::LoadError::refused:
      return "The portal's server did not accept the connection. It may be down or restarting.";
    case weft::LoadError::timed_out:
      return "The portal's server took too long to answer.";
    case weft::LoadError::insecure:
      return "A secure connection to the portal could not be made, so nothing was sent to it.";
    case weft::LoadError::cancelled:
    case weft::LoadError::interrupted:
    case weft::LoadError::failed:
      break;
  }
  return "The connection to the portal failed.";
}

bool shows_unreachable_page(weft::LoadError kind) {
  return kind != weft::LoadError::cancelled && kind != weft::LoadError::interrupted;
}

std::string unreachable_page(std::string_view portal_name, const weft::LoadFailure& failure,
                             std::string_view retry_url) {
  const std::string title = html_escape(portal_name) + " cannot be reached";
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>" + title + "</title><style>" + std::string(page_style) + "</style></head>\n<body>";
  page += "<main id=\"velmora-unreachable\"><h1>" + title + "</h1>";
  page += "<p>" + html_escape(plain_words(failure.kind)) + "</p>";
  page += "<button type=\"button\" id=\"velmora-retry\">Try again</button>";
  if (!failure.message.empty()) page += "<p class=\"detail\">" + html_escape(failure.message) + "</p>";
  page += "</main>\n<script>document.getElementById('velmora-retry').addEventListener('click', function () { "
          "window.location.replace(" +
          script_literal(retry_url) + "); });</script>\n</body></html>\n";
  return page;
}

bool stands_for_portal(const Portal& portal, const weft::LoadFailure& failure) {
  if (!shows_unreachable_page(failure.kind)) return false;
  return weft::same_https_origin(failure.url, portal.origin);
}

std::string retry_address(const Portal& portal, std::string_view failed_url) {
  if (weft::same_https_origin(failed_url, portal.origin)) return weft::parse_url(failed_url)->href();
  return portal.browser_address();
}

// ---- a portal whose address is not set up

std::string no_portal_address_page(std::string_view portal_name, const UnsetPortals& files) {
  const std::string title = "No portal address is set up";
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>" + title + "</title><style>" + std::string(page_style) +
          "pre { text-align: left; font-size: 12px; line-height: 1.5; padding: 12px 16px; border-radius: 8px;"
          " border: 1px solid var(--border); background: var(--bg-button); color: var(--text-main); }"
          " code { overflow-wrap: anywhere; color: var(--text-main); }</style></head>\n<body>";
  page += "<main id=\"velmora-no-portal-address\"><h1>" + title + "</h1>";
  page += "<p>This copy of Velmora was built without the shop's portal addresses, so " + html_escape(portal_name) +
          " has nothing to load. Write the addresses into <code>" + html_escape(files.system_file) +
          "</code> for every user of this computer, or into <code>" + html_escape(files.user_file) +
          "</code> for you alone, then start Velmora again. For example:</p>";
  page += "<pre>[Portals]\nParentDomain=example-shop.com\nDelivery=https://delivery.example-shop.com\n"
          "Admin=https://admin.example-shop.com\nPay=https://pay.example-shop.com</pre>";
  page += "</main>\n</body></html>\n";
  return page;
}

// ---- a page whose process ended or stopped answering, or that would send a form again

bool may_end_unasked(std::string_view label) { return label == "main"; }

unsigned reload_delay_ms(unsigned ended_in_a_row) {
  constexpr unsigned longest = 60000;
  if (ended_in_a_row == 0) return 0;
  if (ended_in_a_row > 7) return longest;
  return std::min(longest, 1000u << (ended_in_a_row - 1));
}

unsigned Recovery::on_end(std::int64_t now_ms) {
  // The previous reload "held" when the page stayed up long enough after it.
  bool held = !last_end_ms || now_ms - *last_end_ms >= recovered_after_ms + std::int64_t(reload_delay_ms(in_a_row));
  in_a_row = held ? 0 : in_a_row + 1;
  last_end_ms = now_ms;
  return reload_delay_ms(in_a_row);
}

weft::Notice unanswering_notice(std::string_view portal_name) {
  weft::Notice notice;
  notice.id = unanswering_notice_id;
  notice.text = std::string(portal_name) + " is not answering.";
  notice.buttons = {{"wait", "Wait"}, {"reload", "Reload"}};
  notice.kind = weft::NoticeKind::warning;
  return notice;
}

weft::Notice reloaded_notice(std::string_view portal_name) {
  weft::Notice notice;
  notice.id = reloaded_notice_id;
  notice.text = std::string(portal_name) + " stopped and was reloaded.";
  notice.closable = true;
  return notice;
}

weft::Notice resend_notice() {
  weft::Notice notice;
  notice.id = resend_notice_id;
  notice.text = "This page was the answer to a form. Send it again?";
  notice.buttons = {{"send", "Send again"}, {"load", "Load without sending"}};
  notice.closable = true;
  notice.kind = weft::NoticeKind::question;
  return notice;
}

weft::Notice no_sandbox_notice() {
  weft::Notice notice;
  notice.id = no_sandbox_notice_id;
  notice.text =
      "The portal pages run without the web engine's sandbox: this computer cannot make one. A page that breaks "
      "into the engine is not held in by it. Ask whoever looks after this computer to install bubblewrap.";
  notice.closable = true;
  notice.kind = weft::NoticeKind::warning;
  return notice;
}

weft::ResendAnswer resend_answer(std::string_view choice) {
  if (choice == "send") return weft::ResendAnswer::send;
  if (choice == "load") return weft::ResendAnswer::load_without_sending;
  return weft::ResendAnswer::cancel;
}

// ---- a portal page's process, which grows with every reload of its page

bool reload_needs_new_process(std::optional<std::uint64_t> after_first_load, std::optional<std::uint64_t> now) {
  return after_first_load && now && *now > *after_first_load + page_growth_margin_bytes;
}

// ---- notifications

std::vector<std::string> notification_origins(const PortalTable& portals) {
  std::vector<std::string> origins;
  for (const Portal& portal : portals)
    if (auto url = weft::parse_url(portal.origin); url && url->scheme == "https") origins.push_back(url->origin());
  return origins;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(weft::utf8_prefix(text, max_bytes)) + "\u2026";
}

std::optional<weft::Notification> portal_notification(const PortalTable& portals, std::string_view label,
                                                      std::string_view committed_url,
                                                      const weft::PageNotification& asked) {
  const Portal* portal = portal_for_view(portals, label);
  if (!portal) return std::nullopt;
  if (!weft::same_https_origin(committed_url, portal->origin)) return std::nullopt;
  weft::Notification shown;
  // One notification per portal and tag on the desktop: a page that repeats a tag
  // replaces its earlier notice, as it would in a browser.
  shown.id = std::string(portal->key) + (asked.tag.empty() ? "" : "/" + cut_utf8(asked.tag, 64));
  shown.title = cut_utf8(asked.title.empty() ? portal_display_name(portal->key) : asked.title, max_notification_title);
  shown.body = cut_utf8(asked.body, max_notification_body);
  return shown;
}

bool NotificationBudget::take(std::string_view key, std::int64_t now_ms) {
  auto it = shown_ms.find(key);
  if (it == shown_ms.end()) it = shown_ms.emplace(std::string(key), std::deque<std::int64_t>()).first;
  std::deque<std::int64_t>& recent = it->second;
  while (!recent.empty() && now_ms - recent.front() >= notification_window_ms) recent.pop_front();
  if (recent.size() >= notifications_per_minute) return false;
  recent.push_back(now_ms);
  return true;
}

// ---- closing and quitting

weft::LeavePrompt leave_prompt(std::string_view key) {
  const std::string name(portal_display_name(key));
  return {name, "Leave " + name + "?", "Changes you made may not be saved.", "Stay", "Leave", nullptr};
}

// ---- wiring

void prepare_portal_view(weft::App& app, const Portal& portal, weft::WebViewOptions& options) {
  const std::string key(portal.key), label(portal.view_label);
  options.print_setup_name = key;
  if (const UnsetPortals* unset = app.state<UnsetPortals>()) {
    // Nothing real can be loaded: every load, the first and any reload, shows our page.
    options.own_page = no_portal_address_page(portal_display_name(key), *unset);
    options.on_load_failed = [page = options.own_page](const weft::LoadFailure&) { return page; };
    return;
  }
  // The portal whose page objects is put on show before the question, so that the user
  // sees what would be lost.
  options.leave_prompt = leave_prompt(key);
  options.leave_prompt->before_asking = [&app, key] { switch_portal(app, key); };
  options.on_load_failed = [&app, key, label](const weft::LoadFailure& failure) -> std::optional<std::string> {
    const Portal* portal = portal_for_view(portal_table(app), label);
    if (!portal || !stands_for_portal(*portal, failure)) return std::nullopt;
    std::string retry = retry_address(*portal, failure.url);
    if (auto* unreachable = app.state<UnreachablePortals>()) unreachable->retry[label] = retry;
    return unreachable_page(portal_display_name(key), failure, retry);
  };
  options.on_notification = [&app, key, label](const weft::PageNotification& asked) {
    auto shown = portal_notification(portal_table(app), label, asked.page_url, asked);
    if (!shown) return;
    // A page that notifies in a loop fills no desktop.
    if (!app.state<NotificationBudget>()) app.manage(std::make_shared<NotificationBudget>());
    NotificationBudget& budget = *app.state<NotificationBudget>();
    if (!budget.take(key, now_ms())) {
      if (budget.drop_logged.insert(key).second)
        std::cerr << "Velmora: " << label << ": more than " << notifications_per_minute
                  << " notifications in a minute; the rest of this minute's are dropped (further drops are not logged)"
                  << std::endl;
      return;
    }
    // What reaches the desktop marks a hidden portal's tab until it is shown.
    on_portal_notification(app, label);
    // A click brings this portal forward, as its tab would.
    shown->on_activate = [&app, key] { switch_portal(app, key); };
    (void)app.show_notification(std::move(*shown));
  };
  // Nothing is sent again without the user's word, given on the bar over the portal.
  options.on_form_resend = [&app, label](const weft::FormResend&, std::function<void(weft::ResendAnswer)> answer) {
    weft::Notice notice = resend_notice();
    notice.on_choice = [answer](const std::string& choice) { answer(resend_answer(choice)); };
    weft::WebView* view = app.webview(label);
    if (!view || !view->show_notice(std::move(notice))) answer(weft::ResendAnswer::cancel);
  };
}

namespace {

// Whether the page of `label` has not answered since the notice numbered `notice`.
bool still_unanswering(weft::App& app, const std::string& label, std::uint64_t notice) {
  auto* book = app.state<RecoveryBook>();
  if (!book) return false;
  auto it = book->unresponsive_since.find(label);
  return it != book->unresponsive_since.end() && it->second == notice;
}

void reload_after_end(weft::App& app, const std::string& label) {
  auto* book = app.state<RecoveryBook>();
  if (!book) return;
  book->unresponsive_since.erase(label);
  unsigned delay = book->views[label].on_end(now_ms());
  // Only this view reloads: the other portals and the shell keep their pages and whatever
  // was typed into them. The portal on show stays the one on show.
  app.post([&app, label] {
    weft::WebView* view = app.webview(label);
    if (!view) return;
    (void)view->reload();
    // What the program did by itself, it says over the portal; the title bar redraws.
    if (const Portal* portal = portal_for_view(portal_table(app), label))
      (void)view->show_notice(reloaded_notice(portal_display_name(portal->key)));
  }, delay);
}

// Asks over the portal whether to wait for its page or reload it; never ends it unasked.
void ask_about_unanswering(weft::App& app, const std::string& label, std::uint64_t notice) {
  const Portal* portal = portal_for_view(portal_table(app), label);
  weft::WebView* view = app.webview(label);
  if (!portal || !view) return;
  weft::Notice bar = unanswering_notice(portal_display_name(portal->key));
  bar.on_choice = [&app, label, notice](const std::string& choice) {
    if (choice == "reload") return reload_view(app, label);
    // Waiting: asked again later if the page still does not answer.
    app.post([&app, label, notice] {
      if (still_unanswering(app, label, notice)) ask_about_unanswering(app, label, notice);
    }, wait_again_ms);
  };
  (void)view->show_notice(std::move(bar));
}

// Once a portal page's first load in its process has settled, what the process holds is the
// size that later reloads are held to.
void measure_after_first_load(weft::App& app, const std::string& label) {
  auto* sizes = app.state<PageProcessSizes>();
  if (!sizes || !portal_for_view(portal_table(app), label) || sizes->after_first_load.count(label) ||
      !sizes->measuring.insert(label).second)
    return;
  app.post([&app, label] {
    auto* sizes = app.state<PageProcessSizes>();
    weft::WebView* view = app.webview(label);
    if (!sizes || !view) return;
    sizes->measuring.erase(label);
    if (auto bytes = view->page_process_memory()) sizes->after_first_load[label] = *bytes;
  }, page_settled_ms);
}

void on_view_event(weft::App& app, const std::string& label, const weft::WebViewEvent& event) {
  auto* book = app.state<RecoveryBook>();
  if (!book) return;
  weft::WebView* view = app.webview(label);
  switch (event.kind) {
    case weft::WebViewEventKind::process_ended:
      if (view) view->remove_notice(unanswering_notice_id);
      // The page comes back in a new process, measured anew after its first load.
      if (auto* sizes = app.state<PageProcessSizes>()) sizes->after_first_load.erase(label);
      reload_after_end(app, label);
      break;
    case weft::WebViewEventKind::unresponsive: {
      std::uint64_t notice = ++book->generation;
      book->unresponsive_since[label] = notice;
      if (!may_end_unasked(label)) {
        ask_about_unanswering(app, label, notice);
        break;
      }
      // The title bar page, busy for a moment, gets its chance; stuck, it is reloaded.
      app.post([&app, label, notice] {
        if (!still_unanswering(app, label, notice)) return;
        app.state<RecoveryBook>()->unresponsive_since.erase(label);
        if (weft::WebView* view = app.webview(label)) (void)view->reload();
      }, unresponsive_grace_ms);
      break;
    }
    case weft::WebViewEventKind::responsive:
      book->unresponsive_since.erase(label);
      if (view) view->remove_notice(unanswering_notice_id);
      break;
    case weft::WebViewEventKind::loaded:
      measure_after_first_load(app, label);
      // The portal is back (its own "Try again", or a reload): the network's return must
      // not reload it under whatever is being typed into it.
      if (auto* unreachable = app.state<UnreachablePortals>()) unreachable->retry.erase(label);
      // A question about sending a form again was about the page that went.
      if (view) view->remove_notice(resend_notice_id);
      // A title bar page that loads anew shows the counts and zooms again.
      if (label == "main") {
        sync_title_bar(app);
        picture_band_once_settled(app);
      }
      break;
    case weft::WebViewEventKind::title_changed:
      on_portal_title(app, label);
      break;
  }
}

}  // namespace

namespace {

void show_sandbox_notice(weft::App& app, weft::WebView& view) {
  weft::Notice bar = no_sandbox_notice();
  bar.on_choice = [&app](const std::string&) {
    if (auto* standing = app.state<SandboxNotice>()) standing->over.clear();
  };
  if (view.show_notice(std::move(bar)))
    if (auto* standing = app.state<SandboxNotice>()) standing->over = view.label();
}

}  // namespace

void tell_about_the_sandbox(weft::App& app) {
  if (!app.state<SandboxNotice>()) app.manage(std::make_shared<SandboxNotice>());
  if (app.pages_sandboxed()) return;
  for (std::string_view label : view_order)
    if (weft::WebView* view = app.webview(label); view && view->visible()) return show_sandbox_notice(app, *view);
}

void follow_the_portal_on_show(weft::App& app, std::string_view label) {
  auto* standing = app.state<SandboxNotice>();
  if (!standing || standing->over.empty() || standing->over == label) return;
  if (weft::WebView* old = app.webview(standing->over)) old->remove_notice(no_sandbox_notice_id);
  standing->over.clear();
  if (weft::WebView* view = app.webview(label)) show_sandbox_notice(app, *view);
}

void watch_views(weft::App& app) {
  if (!app.state<RecoveryBook>()) app.manage(std::make_shared<RecoveryBook>());
  if (!app.state<UnreachablePortals>()) app.manage(std::make_shared<UnreachablePortals>());
  if (!app.state<PageProcessSizes>()) app.manage(std::make_shared<PageProcessSizes>());
  std::vector<weft::WebView*> views;
  if (weft::Window* window = app.window("main"); window && window->main_view()) views.push_back(window->main_view());
  for (std::string_view label : view_order)
    if (weft::WebView* view = app.webview(label)) views.push_back(view);
  for (weft::WebView* view : views)
    view->on_event([&app, label = view->label()](const weft::WebViewEvent& event) { on_view_event(app, label, event); });
  app.on_network_change([&app](bool available) {
    auto* unreachable = app.state<UnreachablePortals>();
    if (!available || !unreachable) return;
    // Every portal that showed our page tries again; one that still fails shows it again.
    auto retry = std::move(unreachable->retry);
    unreachable->retry.clear();
    for (const auto& [label, address] : retry)
      if (weft::WebView* view = app.webview(label)) (void)view->load(address);
  });
}

void reload_view(weft::App& app, std::string_view label) {
  weft::WebView* view = app.webview(label);
  if (!view) return;
  // The reload answers the question whether to wait.
  view->remove_notice(unanswering_notice_id);
  if (auto* book = app.state<RecoveryBook>()) book->unresponsive_since.erase(std::string(label));
  auto* sizes = app.state<PageProcessSizes>();
  std::optional<std::uint64_t> settled;
  if (sizes) {
    auto it = sizes->after_first_load.find(std::string(label));
    if (it != sizes->after_first_load.end()) settled = it->second;
  }
  auto now = view->page_process_memory();
  if (!reload_needs_new_process(settled, now ? std::optional(*now) : std::nullopt)) {
    (void)view->reload();
    return;
  }
  // The new process is held to what it holds once its own first load has settled.
  sizes->after_first_load.erase(std::string(label));
  (void)view->reload_in_new_process();
}

}  // namespace velmora
