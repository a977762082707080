// Operations on a portal as a whole: switching, reloading, printing, handing its address
// to the browser; and the login, logout and order hand-offs to the portal pages.
#include <optional>

#include "velmora/commands.h"
#include "velmora/desktop.h"
#include "velmora/desktop.h"
#include "velmora/host.h"
#include "velmora/portal_tools.h"
#include "velmora/scripts.h"
#include "weft/url.h"

namespace velmora {
namespace {

// The key for reload and print: the given one, or the portal on show when it is empty.
std::string key_or_active(weft::App& app, const std::string& key) {
  if (!key.empty()) return key;
  const ActivePortal* active = app.state<ActivePortal>();
  return active ? active->get() : "delivery";
}

// The serialized https origin of the portal shown in the view `label`, or nothing.
std::optional<std::string> own_origin(weft::App& app, std::string_view label) {
  for (const Portal& portal : portal_table(app)) {
    if (portal.view_label != label) continue;
    auto origin = weft::parse_url(portal.origin);
    if (origin && origin->scheme == "https") return origin->origin();
  }
  return std::nullopt;
}

}  // namespace

weft::WebView* own_page_view(weft::App& app, std::string_view label) {
  weft::WebView* view = app.webview(label);
  if (!view) return nullptr;
  auto origin = own_origin(app, label);
  return origin && weft::same_https_origin(view->url(), *origin) ? view : nullptr;
}

std::string_view portal_key_of(std::string_view label) {
  if (label == "delivery_view") return "delivery";
  if (label == "admin_view") return "admin";
  if (label == "pay_view") return "pay";
  return {};
}

weft::WebView* shell_view(weft::App& app) {
  if (weft::WebView* shell = app.webview("main")) return shell;
  weft::Window* window = app.window("main");
  return window ? window->main_view() : nullptr;
}

std::string_view resolve_view(std::string_view key) {
  if (key == "pay") return "pay_view";
  if (key == "admin") return "admin_view";
  return "delivery_view";
}

void switch_portal(weft::App& app, const std::string& key) {
  const std::string_view target = resolve_view(key);
  if (ActivePortal* active = app.state<ActivePortal>()) active->set(key);
  resize_subviews(app);
  for (std::string_view label : view_order) {
    weft::WebView* view = app.webview(label);
    if (!view) continue;
    if (label == target) {
      (void)view->show();
      // The keyboard goes into the portal, whatever started the switch and whether or not
      // the window is in front: its page gives it to the element that had it when the
      // portal was left, so a scanner's keys land in the field the cashier left.
      (void)view->focus();
      (void)view->evaluate(activation_script);
    } else {
      (void)view->hide();
    }
  }
  resize_subviews(app);
  follow_the_portal_on_show(app, target);
  if (weft::WebView* shell = shell_view(app)) (void)shell->evaluate(tab_sync_script(key));
  // What the portal's notifications marked on its tab has now been seen; the menu's mark
  // shows how it prints.
  on_portal_shown(app, target);
  show_print_choice(app, target);
}

void reload_portal(weft::App& app, const std::string& key) {
  // A reload by the engine, not a script in the page: it reaches a page that is stuck or
  // gone too, and never sends a form again.
  reload_view(app, resolve_view(key_or_active(app, key)));
}

void print_portal(weft::App& app, const std::string& key) {
  std::string label(resolve_view(key_or_active(app, key)));
  // Printing runs on the main loop; the caller does not wait for it.
  app.post([&app, label] {
    if (weft::WebView* view = app.webview(label)) (void)view->print();
  });
}

void open_external(weft::App& app, const std::string& key) {
  const PortalTable& portals = portal_table(app);
  std::string_view label = resolve_view(key);
  for (const Portal& portal : portals)
    if (portal.view_label == label) (void)app.open_uri(portal.browser_address());
}

void broadcast_ecosystem_auth(weft::App& app, const std::string& token, const weft::Json& user, const std::string& csrf) {
  for (std::string_view label : view_order)
    if (weft::WebView* view = own_page_view(app, label))
      (void)view->evaluate(login_sync_script(token, user, csrf, *own_origin(app, label)));
}

void broadcast_ecosystem_logout(weft::App& app) {
  for (std::string_view label : view_order)
    if (weft::WebView* view = own_page_view(app, label)) (void)view->evaluate(logout_script(*own_origin(app, label)));
}

void read_clipboard(weft::App& app, std::function<void(std::string)> done) {
  app.read_clipboard_text(max_order_bytes, [&app, done = std::move(done)](std::string text) {
    clipboard_read_for_band(app, text);
    done(std::move(text));
  });
}

void insert_order(weft::App& app, const std::string& text) {
  switch_portal(app, "delivery");
  // Posted to the portal's origin, not to any: should the page move on before the
  // message runs, the engine does not deliver it to the page that took its place.
  if (weft::WebView* view = own_page_view(app, "delivery_view"))
    (void)view->evaluate(order_message_script(text, *own_origin(app, "delivery_view")));
}

}  // namespace velmora
