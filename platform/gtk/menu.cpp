// The application menu and the tray on a Linux desktop.
//
// The menu is a GMenuModel given to the GtkApplication: a desktop with a global menu shows
// it; everywhere else the window keeps its own look (no menu bar widget) and F10 opens the
// same model as a popup under the title band. The host's items and a few standard ones
// have application accelerators, which work wherever the keyboard focus is, a web page
// included. The editing keys (Control with C, V, X, A, Z) are never bound: they belong to
// the focused page; the Edit items run the focused web view's editing commands instead.
//
// The tray is a StatusNotifierItem through libayatana-appindicator3.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "gtk_internal.h"

namespace weft::gtk {

struct Menus {
  GtkBackend::Impl* backend = nullptr;
  Ref<GMenu> model;
  std::vector<std::string> actions;       // added to the application
  std::vector<std::string> accelerated;   // detailed action names given accelerators
  std::map<std::string, std::string> checks;  // check item id -> its stateful action's name
  Ref<GtkWidget> popup;                   // the F10 menu
  GtkWidget* about = nullptr;             // the window's while it is open
  Ref<AppIndicator> indicator;
  Ref<GtkWidget> tray_menu;
  std::string icon_file;

  ~Menus();
};

void delete_menus(Menus* menus) { delete menus; }

namespace {

// The application's actions; a name of our own for each, under "app.".
constexpr const char* item_action = "host-item";        // the host's items, by id
constexpr const char* disabled_action = "disabled-item";
constexpr const char* popup_action = "open-menu";
constexpr const char* popup_accel = "F10";

struct Standard {
  StandardItem role;
  const char* action;        // empty: nothing on this platform, the item is left out
  const char* label;         // the default label
  const char* accel;         // the default shortcut, or null
};

// GNOME's labels and shortcuts for the platform's items. Hiding other applications and
// showing them again is not something a Linux desktop offers an application, nor is a
// Services menu.
constexpr Standard standards[] = {
    {StandardItem::about, "about", "About", nullptr},
    {StandardItem::services, "", "Services", nullptr},
    {StandardItem::hide, "hide", "Hide", nullptr},
    {StandardItem::hide_others, "", "Hide Others", nullptr},
    {StandardItem::show_all, "", "Show All", nullptr},
    {StandardItem::quit, "quit", "Quit", "<Primary>q"},
    {StandardItem::undo, "undo", "Undo", nullptr},
    {StandardItem::redo, "redo", "Redo", nullptr},
    {StandardItem::cut, "cut", "Cut", nullptr},
    {StandardItem::copy, "copy", "Copy", nullptr},
    {StandardItem::paste, "paste", "Paste", nullptr},
    {StandardItem::select_all, "select-all", "Select All", nullptr},
    {StandardItem::toggle_full_screen, "full-screen", "Full Screen", "F11"},
    {StandardItem::minimize, "minimize", "Minimize", nullptr},
    {StandardItem::maximize, "maximize", "Maximize", nullptr},
    {StandardItem::close_window, "close-window", "Close Window", "<Primary>w"},
};

const Standard& standard(StandardItem role) {
  for (const Standard& s : standards)
    if (s.role == role) return s;
  return standards[0];
}

// Menu labels take an underscore as the mark of a mnemonic; the host's texts are shown as
// they are.
std::string literal_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

Result<std::string> gtk_accelerator(const Accelerator& a) {
  std::string accel = "<Primary>";
  if (a.shift) accel += "<Shift>";
  // GTK names the punctuation keys by their key names.
  if (a.key == "+")
    accel += "plus";
  else if (a.key == "=")
    accel += "equal";
  else if (a.key == "-")
    accel += "minus";
  else
    accel += a.key;
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  gtk_accelerator_parse(accel.c_str(), &key, &mods);
  if (key == 0) return make_error(ErrorKind::invalid_argument, "not a key for a menu accelerator: " + a.key);
  return accel;
}

GtkWindow* active_window(GtkBackend::Impl& d) {
  if (GtkWindow* w = gtk_application_get_active_window(d.application)) return w;
  return d.windows.empty() ? nullptr : GTK_WINDOW(d.windows.front()->widget());
}

GtkWindowImpl* window_impl(GtkBackend::Impl& d, GtkWindow* native) {
  for (auto& w : d.windows)
    if (GTK_WINDOW(w->widget()) == native) return w.get();
  return nullptr;
}

// The focused web view of the active window: where the editing commands go.
void edit(GtkBackend::Impl& d, const char* command) {
  GtkWindow* window = active_window(d);
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (focus && WEBKIT_IS_WEB_VIEW(focus)) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
}

void show_about(GtkBackend::Impl& d, Menus& m) {
  if (m.about) {
    gtk_window_present(GTK_WINDOW(m.about));
    return;
  }
  const AppConfig& config = *d.config;
  // The macOS bundle keys, read on Linux too: the application's bundle information is the one
  // source of the name and version its About panel shows on every platform (AppConfig).
  std::string name = bundle_value(config.bundle_info, "CFBundleName");
  if (name.empty()) name = config.identity.product_name;
  std::string version = bundle_value(config.bundle_info, "CFBundleShortVersionString");
  std::string build = bundle_value(config.bundle_info, "CFBundleVersion");
  if (version.empty()) version = config.identity.version;
  if (!build.empty() && build != version) version += " (" + build + ")";

  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(dialog, name.c_str());
  gtk_about_dialog_set_version(dialog, version.c_str());
  std::string comments = config.identity.identifier;
  // What the application does by itself is said where the user looks: the pages run
  // without the engine's sandbox where this machine cannot make one.
  if (!d.sandboxed) comments += "\n\n" + std::string(no_sandbox_words);
  gtk_about_dialog_set_comments(dialog, comments.c_str());
  if (Ref<GdkPixbuf> logo = pixbuf_from_png(config.app_icon_png, 128)) gtk_about_dialog_set_logo(dialog, logo.get());
  if (GtkWindow* parent = active_window(d)) gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
  connect(about, "response", +[](GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }, nullptr);
  connect(about, "destroy", +[](GtkWidget*, gpointer p) { static_cast<Menus*>(p)->about = nullptr; }, &m);
  m.about = about;
  gtk_window_present(GTK_WINDOW(about));
}

// Opens the menu under the title band of the active window, with its first entry selected
// so that the keyboard can go on from there.
void open_popup(GtkBackend::Impl& d, Menus& m) {
  GtkWindow* window = active_window(d);
  GtkWindowImpl* impl = window ? window_impl(d, window) : nullptr;
  if (!impl || !m.model || !gtk_widget_get_realized(GTK_WIDGET(window))) return;
  if (!m.popup) m.popup = sink(gtk_menu_new_from_model(G_MENU_MODEL(m.model.get())));
  GtkMenu* popup = GTK_MENU(m.popup.get());
  if (gtk_menu_get_attach_widget(popup) != GTK_WIDGET(window)) {
    if (gtk_menu_get_attach_widget(popup)) gtk_menu_detach(popup);
    gtk_menu_attach_to_widget(popup, GTK_WIDGET(window), nullptr);
  }
  GtkAllocation content;
  gtk_widget_get_allocation(impl->overlay(), &content);
  int band = int(impl->title_band_height());
  GdkRectangle under_band{content.x, content.y, 1, band > 0 ? band : 1};
  gtk_menu_popup_at_rect(popup, gtk_widget_get_window(GTK_WIDGET(window)), &under_band, GDK_GRAVITY_SOUTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  gtk_menu_shell_select_first(GTK_MENU_SHELL(popup), FALSE);
}

void run_standard(GtkBackend::Impl& d, Menus& m, std::string_view action) {
  GtkWindow* window = active_window(d);
  GtkWindowImpl* impl = window ? window_impl(d, window) : nullptr;
  if (action == "about") return show_about(d, m);
  if (action == "quit") return d.end(EndRequest::quit, 0);
  if (action == "undo") return edit(d, WEBKIT_EDITING_COMMAND_UNDO);
  if (action == "redo") return edit(d, WEBKIT_EDITING_COMMAND_REDO);
  if (action == "cut") return edit(d, WEBKIT_EDITING_COMMAND_CUT);
  if (action == "copy") return edit(d, WEBKIT_EDITING_COMMAND_COPY);
  if (action == "paste") return edit(d, WEBKIT_EDITING_COMMAND_PASTE);
  if (action == "select-all") return edit(d, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  if (!window) return;
  if (action == "hide" || action == "minimize") return gtk_window_iconify(window);
  if (action == "close-window") return gtk_window_close(window);
  if (!impl) return;
  if (action == "full-screen") (void)impl->set_fullscreen(!impl->is_fullscreen());
  if (action == "maximize") (void)impl->toggle_maximize();
}

void add_action(GtkBackend::Impl& d, Menus& m, const char* name, const GVariantType* parameter, bool enabled,
                GCallback activate) {
  // The application holds the action until the menus take it off.
  Ref<GSimpleAction> action = adopt(g_simple_action_new(name, parameter));
  g_simple_action_set_enabled(action.get(), enabled);
  if (activate) g_signal_connect_data(action.get(), "activate", activate, &m, nullptr, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(d.application), G_ACTION(action.get()));
  m.actions.emplace_back(name);
}

void set_accel(GtkBackend::Impl& d, Menus& m, const std::string& detailed, const std::vector<std::string>& keys) {
  std::vector<const char*> accels;
  for (const std::string& key : keys) accels.push_back(key.c_str());
  accels.push_back(nullptr);
  gtk_application_set_accels_for_action(d.application, detailed.c_str(), accels.data());
  m.accelerated.push_back(detailed);
}

}  // namespace

Menus::~Menus() {
  if (about) gtk_widget_destroy(about);
  // Our references go with their members, after the widgets are destroyed here.
  if (popup) {
    gtk_menu_popdown(GTK_MENU(popup.get()));
    if (gtk_menu_get_attach_widget(GTK_MENU(popup.get()))) gtk_menu_detach(GTK_MENU(popup.get()));
    gtk_widget_destroy(popup.get());
  }
  indicator.reset();
  if (tray_menu) gtk_widget_destroy(tray_menu.get());
  if (!icon_file.empty()) g_unlink(icon_file.c_str());
  if (backend && backend->application) {
    // One process may run the application again (the engine tests do): it starts without
    // our menu, actions or keys.
    const char* none[] = {nullptr};
    for (const std::string& detailed : accelerated)
      gtk_application_set_accels_for_action(backend->application, detailed.c_str(), none);
    if (model) gtk_application_set_menubar(backend->application, nullptr);
    for (const std::string& name : actions) g_action_map_remove_action(G_ACTION_MAP(backend->application), name.c_str());
  }
}

static Menus& menus_of(GtkBackend::Impl& d) {
  if (!d.menus) {
    d.menus.reset(new Menus);
    d.menus->backend = &d;
  }
  return *d.menus;
}

Status GtkBackend::set_menu(const MenuBar& bar) {
  Impl& d = *impl_;
  if (!d.application) return make_error(ErrorKind::failed, "the application is not running");
  Menus& m = menus_of(d);
  if (m.model) return make_error(ErrorKind::failed, "the application menu is installed already");

  Ref<GMenu> model = adopt(g_menu_new());
  std::vector<std::pair<std::string, std::vector<std::string>>> accels;  // detailed action, its keys
  std::vector<std::pair<std::string, MenuEntry>> checks;                 // action name, check item
  std::vector<std::string> named_only;  // detailed actions whose key is named, not taken
  for (const Submenu& sub : bar.submenus) {
    Ref<GMenu> menu = adopt(g_menu_new());
    Ref<GMenu> section = adopt(g_menu_new());
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
        g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
      section = adopt(g_menu_new());
    };
    for (const MenuEntry& entry : sub.entries) {
      bool enabled = sub.enabled && entry.enabled;
      if (entry.kind == MenuEntry::Kind::separator) {
        close_section();
      } else if (entry.kind == MenuEntry::Kind::item || entry.kind == MenuEntry::Kind::check) {
        Ref<GMenuItem> held_item = adopt(g_menu_item_new(literal_label(entry.label).c_str(), nullptr));
        GMenuItem* item = held_item.get();
        if (enabled) {
          std::string detailed;
          if (entry.kind == MenuEntry::Kind::check) {
            // A check item is a stateful action of its own, whose state draws the mark.
            std::string name = "host-check-" + std::to_string(m.checks.size());
            m.checks[entry.id] = name;
            checks.emplace_back(name, entry);
            detailed = "app." + name;
            g_menu_item_set_detailed_action(item, detailed.c_str());
          } else {
            g_menu_item_set_action_and_target_value(item, (std::string("app.") + item_action).c_str(),
                                                    g_variant_new_string(entry.id.c_str()));
            g_autofree char* name = g_action_print_detailed_name((std::string("app.") + item_action).c_str(),
                                                                 g_variant_new_string(entry.id.c_str()));
            detailed = name;
          }
          std::vector<Accelerator> keys;
          if (entry.accelerator) keys.push_back(*entry.accelerator);
          keys.insert(keys.end(), entry.more_accelerators.begin(), entry.more_accelerators.end());
          std::vector<std::string> gtk_keys;
          for (const Accelerator& key : keys) {
            Result<std::string> accel = gtk_accelerator(key);
            if (!accel) return accel.error();
            gtk_keys.push_back(*accel);
          }
          if (!gtk_keys.empty() && entry.accelerator_named_only) {
            // Named beside the item only: the key stays with what has the focus.
            g_menu_item_set_attribute(item, "accel", "s", gtk_keys.front().c_str());
            named_only.push_back(detailed);
          } else if (!gtk_keys.empty())
            accels.emplace_back(detailed, gtk_keys);
        } else {
          g_menu_item_set_detailed_action(item, (std::string("app.") + disabled_action).c_str());
        }
        g_menu_append_item(section.get(), item);
      } else {
        const Standard& s = standard(entry.role);
        if (!*s.action) continue;
        std::string label = entry.label.empty() ? s.label : entry.label;
        std::string action = std::string("app.") + (enabled ? s.action : disabled_action);
        g_menu_append(section.get(), literal_label(label).c_str(), action.c_str());
        if (enabled && s.accel) accels.emplace_back(action, std::vector<std::string>{s.accel});
      }
    }
    close_section();
    g_menu_append_submenu(model.get(), literal_label(sub.title).c_str(), G_MENU_MODEL(menu.get()));
  }

  add_action(d, m, item_action, G_VARIANT_TYPE_STRING, true,
             G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer p) {
               auto* menus = static_cast<Menus*>(p);
               if (menus->backend->app) menus->backend->app->menu_event(g_variant_get_string(id, nullptr));
             }));
  add_action(d, m, disabled_action, nullptr, false, nullptr);
  for (const auto& [name, entry] : checks) {
    Ref<GSimpleAction> held = adopt(g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(entry.checked)));
    GSimpleAction* action = held.get();
    // Choosing the item only says so; the mark changes when the application sets it.
    g_object_set_data_full(G_OBJECT(action), "weft-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer p) {
                       auto* menus = static_cast<Menus*>(p);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "weft-id"));
                       if (menus->backend->app && id) menus->backend->app->menu_event(id);
                     }),
                     &m);
    g_action_map_add_action(G_ACTION_MAP(d.application), G_ACTION(action));
    m.actions.push_back(name);
  }
  for (const Standard& s : standards) {
    if (!*s.action) continue;
    bool already = false;
    for (const std::string& name : m.actions) already = already || name == s.action;
    if (already) continue;
    add_action(d, m, s.action, nullptr, true, G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer p) {
                 auto* menus = static_cast<Menus*>(p);
                 run_standard(*menus->backend, *menus, g_action_get_name(G_ACTION(action)));
               }));
  }
  add_action(d, m, popup_action, nullptr, true, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer p) {
               auto* menus = static_cast<Menus*>(p);
               open_popup(*menus->backend, *menus);
             }));
  for (auto& [detailed, keys] : accels) set_accel(d, m, detailed, keys);
  set_accel(d, m, std::string("app.") + popup_action, {popup_accel});

  // The window keeps the look its page gives it: no menu bar widget in it. A desktop with
  // a global menu still shows the model.
  for (auto& w : d.windows)
    if (GTK_IS_APPLICATION_WINDOW(w->widget()))
      gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w->widget()), FALSE);
  m.model = std::move(model);
  gtk_application_set_menubar(d.application, G_MENU_MODEL(m.model.get()));
  // The application takes the keys a menu bar names as its own accelerators: those named
  // only are given back.
  const char* none[] = {nullptr};
  for (const std::string& detailed : named_only)
    gtk_application_set_accels_for_action(d.application, detailed.c_str(), none);
  return Status::success();
}

Status GtkBackend::set_menu_checked(const std::string& id, bool checked) {
  Impl& d = *impl_;
  if (!d.menus || !d.application) return make_error(ErrorKind::failed, "no application menu");
  auto it = d.menus->checks.find(id);
  if (it == d.menus->checks.end()) return make_error(ErrorKind::invalid_argument, "no check item " + id);
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(d.application), it->second.c_str());
  if (!action) return make_error(ErrorKind::failed, "the check item's action is gone");
  g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
  return Status::success();
}

Status GtkBackend::set_tray_tooltip(const std::string& text) {
  Impl& d = *impl_;
  if (!d.menus || !d.menus->indicator) return make_error(ErrorKind::failed, "no tray icon");
  // A status notifier item of this library has no tooltip of its own; panels show its title
  // in its place (as the item's tooltip or accessible name).
  app_indicator_set_title(d.menus->indicator.get(), text.c_str());
  return Status::success();
}

namespace {

// Whether a status notifier watcher, which a panel that shows tray items runs, is on the
// session bus.
bool status_notifier_host_running() {
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  bool owned = false;
  if (reply) {
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    owned = has;
    g_variant_unref(reply);
  }
  return owned;
}

// The panel loads the icon by name from a folder: the application's icon goes to a
// file of the user's own, for the life of the process.
std::string write_icon(const AppConfig& config, std::string& folder) {
  if (config.app_icon_png.empty()) return {};
  g_autofree char* dir = g_build_filename(g_get_user_runtime_dir(), config.identity.identifier.c_str(), nullptr);
  if (g_mkdir_with_parents(dir, 0700) != 0) return {};
  std::string name = config.identity.identifier + "-tray-" + std::to_string(getpid());
  g_autofree char* file = g_build_filename(dir, (name + ".png").c_str(), nullptr);
  if (!g_file_set_contents(file, reinterpret_cast<const char*>(config.app_icon_png.data()),
                           gssize(config.app_icon_png.size()), nullptr))
    return {};
  folder = dir;
  return name;
}

}  // namespace

Result<TrayPlacement> GtkBackend::create_tray(const TrayIcon& tray) {
  Impl& d = *impl_;
  Menus& m = menus_of(d);
  if (m.indicator) return make_error(ErrorKind::failed, "the tray icon exists already");
  for (const MenuEntry& entry : tray.items)
    if (entry.kind != MenuEntry::Kind::item || entry.accelerator)
      return make_error(ErrorKind::invalid_argument, "the tray's menu holds plain items only");

  Ref<GtkWidget> held_menu = sink(gtk_menu_new());
  GtkWidget* menu = held_menu.get();
  for (const MenuEntry& entry : tray.items) {
    // Plain labels: no mnemonics in the tray.
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), "weft-id", g_strdup(entry.id.c_str()), g_free);
    connect(item, "activate", +[](GtkMenuItem* item, gpointer p) {
      auto* d = static_cast<Impl*>(p);
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "weft-id"));
      if (d->app && id) d->app->menu_event(id);
    }, &d);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  std::string folder;
  std::string icon = write_icon(*d.config, folder);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  Ref<AppIndicator> held_indicator = adopt(
      icon.empty() ? app_indicator_new(d.config->identity.identifier.c_str(), "application-x-executable",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                   : app_indicator_new_with_path(d.config->identity.identifier.c_str(), icon.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str()));
  G_GNUC_END_IGNORE_DEPRECATIONS
  AppIndicator* indicator = held_indicator.get();
  if (!indicator) {
    gtk_widget_destroy(menu);
    return make_error(ErrorKind::failed, "cannot create the tray icon");
  }
  if (!icon.empty()) m.icon_file = folder + "/" + icon + ".png";
  app_indicator_set_title(indicator, d.config->identity.product_name.c_str());
  // The panel opens the item's menu on a click: a status notifier item has no other way
  // of showing it, so the left-click flag is what it does already.
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  m.indicator = std::move(held_indicator);
  m.tray_menu = std::move(held_menu);
  return status_notifier_host_running() ? TrayPlacement::shown : TrayPlacement::no_status_bar;
}

}  // namespace weft::gtk
