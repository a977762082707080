// The application menu and the tray: their items as data, and the handlers that run the
// host's operations for the items chosen.
#pragma once

#include <string>

#include "weft/app.h"

namespace velmora {

// The menu bar: Velmora, File, Edit, View, Portals and Window.
weft::MenuBar application_menu();
// The tray's icon with its four items and its handler.
weft::TrayIcon tray_icon();

// Runs the item of the application menu with exactly this id; any other id does nothing.
void on_application_menu_event(weft::App& app, const std::string& id);
// Runs the item of the tray's menu with exactly this id; any other id does nothing.
void on_tray_menu_event(weft::App& app, const std::string& id);

// Installs the application menu, creates the tray and registers the menu's handler after
// the tray's. A desktop without a status bar for the tray is said once on standard error.
weft::Status install_menus(weft::App& app);

}  // namespace velmora
