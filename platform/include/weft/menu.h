// Menus as data: the application's menu bar and the tray's menu. The host describes them;
// each backend renders them in its platform's own way and reports the user's choices as
// menu events carrying the chosen item's id.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace weft {

class App;

// A key with the platform's command modifier: Command on macOS, Control elsewhere.
struct Accelerator {
  // One character in lower case ("1", "p", "+", "="), or a named key ("F11").
  std::string key;
  bool shift = false;
  bool operator==(const Accelerator&) const = default;
};

inline Accelerator command_key(std::string key) { return Accelerator{std::move(key)}; }

// The platform's own items, named by what they do. Each does its platform's action with no
// host code; a role the platform has nothing for is left out of the rendered menu.
enum class StandardItem {
  about,         // the application's About panel, from the bundle information (AppConfig)
  services,      // the system's Services submenu
  hide,          // hide the application
  hide_others,   // hide the other applications
  show_all,      // show every application again
  quit,          // end the application
  undo,          // the editing commands, for what has the keyboard focus
  redo,
  cut,
  copy,
  paste,
  select_all,
  toggle_full_screen,
  minimize,
  maximize,      // maximise the window, and back again (the Window menu's Zoom on macOS)
  close_window,
};

struct MenuEntry {
  // A check item is an item with a mark that the application puts on and off
  // (Backend::set_menu_checked); choosing it only reports its id, like an item's.
  enum class Kind { item, separator, standard, check };
  Kind kind = Kind::item;
  std::string id;     // item, check: what the menu event carries
  std::string label;  // item, check: the text; standard: empty for the platform's own label
  std::optional<Accelerator> accelerator;  // item, check
  // Further keys that choose the item, not named in the menu (Command with "=" as well as
  // with "+").
  std::vector<Accelerator> more_accelerators;
  // The accelerator is named beside the item, but the application does not take the key:
  // it is left to what has the keyboard focus, which handles it itself (the find key,
  // which a page view with a find bar takes and the title bar page keeps for its own use).
  bool accelerator_named_only = false;
  bool checked = false;  // check: the mark as the menu is installed
  StandardItem role = StandardItem::about;  // standard only
  bool enabled = true;

  static MenuEntry item(std::string id, std::string label, std::optional<Accelerator> accelerator = std::nullopt) {
    MenuEntry e;
    e.id = std::move(id);
    e.label = std::move(label);
    e.accelerator = std::move(accelerator);
    return e;
  }
  static MenuEntry check(std::string id, std::string label, std::optional<Accelerator> accelerator = std::nullopt) {
    MenuEntry e = item(std::move(id), std::move(label), std::move(accelerator));
    e.kind = Kind::check;
    return e;
  }
  static MenuEntry separator() {
    MenuEntry e;
    e.kind = Kind::separator;
    return e;
  }
  static MenuEntry standard(StandardItem role, std::string label = {}) {
    MenuEntry e;
    e.kind = Kind::standard;
    e.role = role;
    e.label = std::move(label);
    return e;
  }
  bool operator==(const MenuEntry&) const = default;
};

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuEntry> entries;
  bool operator==(const Submenu&) const = default;
};

// The application's menu: on macOS the menu bar; on a Linux desktop the exported menu
// model, reachable from the keyboard where the desktop shows no global menu.
struct MenuBar {
  std::vector<Submenu> submenus;
  bool operator==(const MenuBar&) const = default;
};

// Called with the id of the item chosen, in the application menu or in the tray's menu.
using MenuHandler = std::function<void(App&, const std::string& id)>;

// The status bar item: an icon that opens a flat menu of the host's items.
struct TrayIcon {
  std::vector<MenuEntry> items;  // items only: no separators, standard items or accelerators
  bool menu_on_left_click = true;
  // Registered as a menu handler when the icon is created.
  MenuHandler on_menu_event;
};

// Whether the desktop shows the tray icon. Some desktops have no status bar for it; that
// is their choice and no failure.
enum class TrayPlacement { shown, no_status_bar };

}  // namespace weft
