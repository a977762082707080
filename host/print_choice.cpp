// Printing without asking: a portal that prints many slips a day (a point of sale) may print
// straight to its remembered printer, with no dialog before each; per portal, remembered
// across restarts, and a print that fails says so over the portal.
#include "velmora/commands.h"
#include "velmora/desktop.h"
#include "velmora/portal_tools.h"

namespace velmora {

std::string print_choice_setting(std::string_view key) { return "print_without_asking." + std::string(key); }

bool prints_without_asking(weft::App& app, std::string_view key) {
  std::optional<weft::Json> saved = app.setting(print_choice_setting(key));
  return saved && *saved == weft::Json(true);
}

namespace {

weft::PrintMode mode_for(bool without_asking) {
  return without_asking ? weft::PrintMode::without_asking : weft::PrintMode::dialog;
}

}  // namespace

void toggle_print_without_asking(weft::App& app) {
  const ActivePortal* active = app.state<ActivePortal>();
  const std::string_view label = resolve_view(active ? active->get() : "delivery");
  const std::string key(portal_key_of(label));
  const bool on = !prints_without_asking(app, key);
  // Off is what a portal has without a setting.
  if (!app.set_setting(print_choice_setting(key), on ? weft::Json(true) : weft::Json())) return;
  if (weft::WebView* view = app.webview(label)) view->set_print_mode(mode_for(on));
  (void)app.set_menu_checked(std::string(print_choice_item), on);
}

void restore_print_choices(weft::App& app) {
  for (const Portal& portal : portal_table(app))
    if (weft::WebView* view = app.webview(portal.view_label); view && prints_without_asking(app, portal.key))
      view->set_print_mode(weft::PrintMode::without_asking);
  const ActivePortal* active = app.state<ActivePortal>();
  show_print_choice(app, resolve_view(active ? active->get() : "delivery"));
}

void show_print_choice(weft::App& app, std::string_view label) {
  const std::string_view key = portal_key_of(label);
  if (!key.empty()) (void)app.set_menu_checked(std::string(print_choice_item), prints_without_asking(app, key));
}

weft::Notice print_failed_notice(std::string_view portal_name, std::string_view why) {
  weft::Notice notice;
  notice.id = print_failed_notice_id;
  notice.text = std::string(portal_name) + " could not print" + (why.empty() ? "." : ": " + cut_utf8(why, 200));
  notice.closable = true;
  notice.kind = weft::NoticeKind::warning;
  return notice;
}

}  // namespace velmora
