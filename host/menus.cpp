// The application menu and the tray's menu. Both run the same portal operations as the
// title bar; neither shows, raises or focuses the window.
#include "velmora/menus.h"

#include <iostream>
#include <string_view>

#include "velmora/commands.h"
#include "velmora/portal_tools.h"

namespace velmora {
namespace {

using weft::MenuEntry;
using weft::StandardItem;

// The portal labels are shared by the Portals submenu and the tray.
constexpr std::string_view delivery_label = "\U0001F69A Order & Delivery Desk";
constexpr std::string_view admin_label = "\U0001F451 Shop Admin & Analytics";
constexpr std::string_view pay_label = "\U0001F4B3 Quick Pay Hub";

struct PortalItem {
  std::string_view id;
  std::string_view portal;
};

// Each menu maps its own ids only; the two sets do not overlap, so an event that reaches
// both handlers is acted on once.
constexpr PortalItem menu_portals[] = {{"menu_delivery", "delivery"}, {"menu_admin", "admin"}, {"menu_pay", "pay"}};
constexpr PortalItem tray_portals[] = {{"tray_delivery", "delivery"}, {"tray_admin", "admin"}, {"tray_pay", "pay"}};

// Find… names Control+F but leaves the key where it is pressed: a portal page's find bar
// takes it, and the title bar page keeps it for full screen.
MenuEntry find_item() {
  MenuEntry find = MenuEntry::item("menu_find", "Find\u2026", weft::command_key("f"));
  find.accelerator_named_only = true;
  return find;
}

// Control with "+" zooms in, and so does Control with "=", the same key without Shift, as
// browsers take it.
MenuEntry zoom_in_item() {
  MenuEntry zoom = MenuEntry::item("menu_zoom_in", "Zoom In", weft::command_key("+"));
  zoom.more_accelerators = {weft::command_key("=")};
  return zoom;
}

}  // namespace

weft::MenuBar application_menu() {
  auto item = [](std::string_view id, std::string_view label, std::string_view key) {
    return MenuEntry::item(std::string(id), std::string(label), weft::command_key(std::string(key)));
  };
  weft::MenuBar bar;
  bar.submenus = {
      {"Velmora",
       true,
       {MenuEntry::standard(StandardItem::about, "About Velmora"), MenuEntry::separator(),
        MenuEntry::standard(StandardItem::services), MenuEntry::separator(),
        MenuEntry::standard(StandardItem::hide, "Hide Velmora"),
        MenuEntry::standard(StandardItem::hide_others, "Hide Others"),
        MenuEntry::standard(StandardItem::show_all, "Show All"), MenuEntry::separator(),
        MenuEntry::standard(StandardItem::quit, "Quit Velmora")}},
      {"File",
       true,
       {item("menu_print", "\U0001F5A8\uFE0F Print Slips / Page", "p"),
        MenuEntry::check(std::string(print_choice_item), "Print Without Asking")}},
      {"Edit",
       true,
       {MenuEntry::standard(StandardItem::undo), MenuEntry::standard(StandardItem::redo), MenuEntry::separator(),
        MenuEntry::standard(StandardItem::cut), MenuEntry::standard(StandardItem::copy),
        MenuEntry::standard(StandardItem::paste), MenuEntry::standard(StandardItem::select_all),
        MenuEntry::separator(), find_item(), item("menu_find_next", "Find Next", "g"),
        MenuEntry::item("menu_find_previous", "Find Previous", weft::Accelerator{"g", true})}},
      {"View",
       true,
       {MenuEntry::standard(StandardItem::toggle_full_screen, "Toggle Full Screen"), MenuEntry::separator(),
        zoom_in_item(), item("menu_zoom_out", "Zoom Out", "-"), item("menu_zoom_reset", "Actual Size", "0"),
        MenuEntry::separator(), item("menu_reload", "\U0001F504 Reload Active Tab", "r")}},
      {"Portals",
       true,
       {item("menu_delivery", delivery_label, "1"), item("menu_admin", admin_label, "2"),
        item("menu_pay", pay_label, "3")}},
      {"Window",
       true,
       {MenuEntry::standard(StandardItem::minimize), MenuEntry::standard(StandardItem::maximize),
        MenuEntry::standard(StandardItem::toggle_full_screen), MenuEntry::standard(StandardItem::close_window)}},
  };
  return bar;
}

weft::TrayIcon tray_icon() {
  weft::TrayIcon tray;
  tray.items = {MenuEntry::item("tray_delivery", std::string(delivery_label)),
                MenuEntry::item("tray_admin", std::string(admin_label)),
                MenuEntry::item("tray_pay", std::string(pay_label)), MenuEntry::item("quit", "Quit Velmora")};
  tray.menu_on_left_click = true;
  tray.on_menu_event = on_tray_menu_event;
  return tray;
}

void on_application_menu_event(weft::App& app, const std::string& id) {
  // The empty key stands for the portal on show.
  if (id == "menu_print") return print_portal(app, "");
  if (id == "menu_reload") return reload_portal(app, "");
  if (id == print_choice_item) return toggle_print_without_asking(app);
  if (id == "menu_find") return find_in_portal(app);
  if (id == "menu_find_next") return find_again_in_portal(app, weft::FindDirection::next);
  if (id == "menu_find_previous") return find_again_in_portal(app, weft::FindDirection::previous);
  if (id == "menu_zoom_in") return zoom_portal(app, "", 1);
  if (id == "menu_zoom_out") return zoom_portal(app, "", -1);
  if (id == "menu_zoom_reset") return set_portal_zoom(app, "", 1.0);
  for (const PortalItem& item : menu_portals)
    if (id == item.id) return switch_portal(app, std::string(item.portal));
}

void on_tray_menu_event(weft::App& app, const std::string& id) {
  // As the menus' Quit: the portals are asked first, and the status is 0 once they agree.
  if (id == "quit") return app.quit(0);
  for (const PortalItem& item : tray_portals)
    if (id == item.id) return switch_portal(app, std::string(item.portal));
}

weft::Status install_menus(weft::App& app) {
  if (weft::Status installed = app.set_menu(application_menu()); !installed) return installed;
  weft::Result<weft::TrayPlacement> tray = app.create_tray(tray_icon());
  if (!tray) return tray.error();
  if (*tray == weft::TrayPlacement::no_status_bar)
    std::cerr << "Velmora: no status notifier host is running on this desktop, so the tray icon is not shown"
              << std::endl;
  app.on_menu_event(on_application_menu_event);
  return weft::Status::success();
}

}  // namespace velmora
