// The application menu and the tray in the real engine: keys that work while a portal page
// has the focus, the editing keys left to the page, the menu opened with F10, and the tray
// clicked the way a panel clicks it, over D-Bus.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tray_watcher.h"
#include "velmora/menus.h"

namespace {

using engine::Harness;
using engine::Watcher;
using weft::Json;

const char* const portal_labels[] = {"delivery_view", "admin_view", "pay_view"};

// The host shows `key`'s view alone, holds `key`, and the title bar marks its tab.
void expect_shown(Harness& h, const std::string& key) {
  const std::string target = key + "_view";
  EXPECT_TRUE(h.wait([&] {
    if (h.app.state<velmora::ActivePortal>()->get() != key) return false;
    for (const char* label : portal_labels)
      if (h.app.webview(label)->visible() != (target == label)) return false;
    return true;
  })) << key << ": the host shows " << h.app.state<velmora::ActivePortal>()->get();
  std::string tab = key == "delivery" ? "tabDelivery" : key == "admin" ? "tabAdmin" : "tabPay";
  EXPECT_TRUE(h.wait_js("main", "[...document.querySelectorAll('.is-active')].map(e => e.id).join() === '" + tab + "'"))
      << key;
}

void press_keys(Harness& h, const std::string& keys) {
  ASSERT_EQ(h.command("xdotool key --clearmodifiers " + keys), 0);
}

GtkWindow* main_window(Harness& h) { return GTK_WINDOW(h.backend.native_window("main")); }

// Loaded, on screen and active, with the keyboard in the page of `label`.
void start_in(Harness& h, const char* label) {
  h.wait_all_loaded();
  ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(main_window(h)); }));
  GtkWidget* view = GTK_WIDGET(h.backend.native_view(label));
  gtk_widget_grab_focus(view);
  ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(view); }));
}

// Counts the host's tab syncs in the shell page: one per portal switch, whatever started it.
void count_switches(Harness& h) {
  h.eval("main", R"(
    if (!window.__switches) {
      window.__switches = [];
      const mark = window.setActiveTabUi;
      window.setActiveTabUi = key => { window.__switches.push(key); mark(key); };
    }
    window.__switches.length = 0;
    return 0;)");
}

TEST(Menu, PortalKeysWorkWhileAPortalPageHasTheFocus) {
  std::string folder = engine::temp_dir("menu-print");
  engine::run_app(
      [&](Harness& h) {
        start_in(h, "delivery_view");
        // The page would take the keys if it saw them: it keeps every key from its default.
        for (const char* label : portal_labels)
          h.eval(label, "window.__keys = []; addEventListener('keydown', e => { __keys.push(e.key); e.preventDefault(); }, true); return 0;");
        press_keys(h, "ctrl+2");
        expect_shown(h, "admin");
        EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(h.backend.native_view("admin_view"))));

        // Printing and reloading act on the portal on show, never on the title bar.
        press_keys(h, "ctrl+p");
        std::string text = engine::printed_text(h, folder, "admin_view");
        EXPECT_NE(text.find("Store Admin"), std::string::npos) << text;
        h.eval("main", "window.__shellMark = true; return 0;");
        h.eval("admin_view", "window.__beforeReload = true; return 0;");
        press_keys(h, "ctrl+r");
        EXPECT_TRUE(h.wait_js("admin_view", "!window.__beforeReload && window.__standin && document.readyState === 'complete'"));
        EXPECT_EQ(*h.eval("main", "return window.__shellMark === true;"), true);
        EXPECT_EQ(*h.eval("delivery_view", "return __keys.filter(k => '123pr'.includes(k));"), Json::array());

        press_keys(h, "ctrl+3");
        expect_shown(h, "pay");
        press_keys(h, "ctrl+1");
        expect_shown(h, "delivery");
        EXPECT_EQ(*h.eval("delivery_view", "return __keys.filter(k => '123pr'.includes(k));"), Json::array());
      },
      {.print_folder = folder});
}

// The editing keys stay the page's: no accelerator takes them. The Edit menu's items run the
// same commands in the focused page.
TEST(Menu, CopyAndPasteStayWithThePortalPage) {
  engine::run_app([](Harness& h) {
    start_in(h, "delivery_view");
    press_keys(h, "ctrl+3");
    expect_shown(h, "pay");
    h.eval("pay_view", "document.getElementById('pay-customer').focus(); return 0;");
    ASSERT_EQ(h.command("xdotool type --delay 20 'Karim Uddin'"), 0);
    ASSERT_TRUE(h.wait_js("pay_view", "document.getElementById('pay-customer').value === 'Karim Uddin'"));
    press_keys(h, "ctrl+a ctrl+c");
    std::string copied;
    EXPECT_TRUE(h.wait([&] {
      bool read = false;
      h.app.read_clipboard_text(SIZE_MAX, [&](std::string text) {
        copied = std::move(text);
        read = true;
      });
      h.wait([&] { return read; }, 2000);
      return copied == "Karim Uddin";
    })) << copied;
    h.eval("pay_view", "document.getElementById('pay-note').focus(); return 0;");
    press_keys(h, "ctrl+v");
    EXPECT_TRUE(h.wait_js("pay_view", "document.getElementById('pay-note').value === 'Karim Uddin'"));

    // Cut from the menu, then paste from the menu into the other field.
    GActionGroup* actions = G_ACTION_GROUP(gtk_window_get_application(main_window(h)));
    h.eval("pay_view", "const f = document.getElementById('pay-note'); f.focus(); f.select(); return 0;");
    g_action_group_activate_action(actions, "cut", nullptr);
    EXPECT_TRUE(h.wait_js("pay_view", "document.getElementById('pay-note').value === ''"));
    h.eval("pay_view", "const f = document.getElementById('pay-customer'); f.focus(); f.value = ''; return 0;");
    g_action_group_activate_action(actions, "paste", nullptr);
    EXPECT_TRUE(h.wait_js("pay_view", "document.getElementById('pay-customer').value === 'Karim Uddin'"));
  });
}

// Whether a pop-up menu of the application is on the screen, and where.
GtkWidget* shown_popup(int depth = 0) {
  GList* all = gtk_window_list_toplevels();
  std::vector<GtkWidget*> menus;
  for (GList* l = all; l; l = l->next)
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
        GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(l->data))))
      menus.push_back(GTK_WIDGET(l->data));
  g_list_free(all);
  // The menu opened last is the deepest.
  GtkWidget* found = nullptr;
  for (GtkWidget* w : menus) {
    int level = 0;
    for (GtkWidget* m = gtk_bin_get_child(GTK_BIN(w)); m && GTK_IS_MENU(m);) {
      GtkWidget* parent_item = gtk_menu_get_attach_widget(GTK_MENU(m));
      if (!parent_item || !GTK_IS_MENU_ITEM(parent_item)) break;
      ++level;
      m = gtk_widget_get_parent(parent_item);
    }
    if (level == depth) found = w;
  }
  return found;
}

// The text label of a menu item, wherever the item keeps it.
GtkLabel* label_of(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return GTK_LABEL(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkLabel* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = label_of(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

std::vector<GtkLabel*> item_label_widgets(GtkWidget* popup) {
  std::vector<GtkLabel*> out;
  GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(popup))));
  for (GList* l = items; l; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data) || GTK_IS_SEPARATOR_MENU_ITEM(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data)))
      continue;
    if (GtkLabel* label = label_of(GTK_WIDGET(l->data))) out.push_back(label);
  }
  g_list_free(items);
  return out;
}

// The key a menu item names, as GTK writes it beside the item ("Ctrl+F").
std::string accel_text(GtkWidget* popup, const std::string& text) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(popup))));
  std::string found = "(no such item)";
  for (GList* l = items; l; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    GtkLabel* label = label_of(GTK_WIDGET(l->data));
    if (!label || text != gtk_label_get_text(label)) continue;
    found = "(no key)";
    std::vector<GtkWidget*> stack = {GTK_WIDGET(l->data)};
    while (!stack.empty()) {
      GtkWidget* w = stack.back();
      stack.pop_back();
      if (GTK_IS_ACCEL_LABEL(w)) {
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(w), &key, &mods);
        if (key) {
          g_autofree char* name = gtk_accelerator_get_label(key, mods);
          found = name;
        }
      }
      if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c; c = c->next) stack.push_back(GTK_WIDGET(c->data));
        g_list_free(children);
      }
    }
  }
  g_list_free(items);
  return found;
}

std::string item_labels(GtkWidget* popup) {
  std::string out;
  for (GtkLabel* label : item_label_widgets(popup)) out += std::string(gtk_label_get_text(label)) + "|";
  return out;
}

// The share of strongly coloured pixels in a rectangle of the screen: emoji in colour are
// mostly that, text and boxes never.
double colourful_share(int x, int y, int width, int height) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (!shot) return 0;
  int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot), colourful = 0;
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      const guchar* p = pixels + j * stride + i * n;
      int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi - lo > 60) ++colourful;
    }
  g_object_unref(shot);
  return double(colourful) / (width * height);
}

// How colourful an item's leading emoji is on the screen: a square at the label's start,
// one line high.
double emoji_colour(GtkWidget* popup, const std::string& text) {
  for (GtkLabel* label : item_label_widgets(popup)) {
    if (text != gtk_label_get_text(label)) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(label), &a);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(label)), &ox, &oy);
    return colourful_share(ox + a.x, oy + a.y, a.height, a.height);
  }
  return -1;
}

std::string screenshot_dir() {
  const char* dir = g_getenv("VELMORA_SCREENSHOTS");
  static std::string temp = engine::temp_dir("menu-screens");
  return dir && *dir ? dir : temp;
}

TEST(Menu, F10OpensTheMenuUnderTheBandAndItClosesWhenUsed) {
  engine::run_app([](Harness& h) {
    start_in(h, "delivery_view");
    count_switches(h);
    press_keys(h, "F10");
    ASSERT_TRUE(h.wait([] { return shown_popup() != nullptr; }));
    GtkWidget* top = shown_popup();
    EXPECT_EQ(item_labels(top), "Velmora|File|Edit|View|Portals|Window|");
    // Its top edge is the band's lower edge, at the window's left.
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(main_window(h)));
    GtkAllocation area;
    gtk_widget_get_allocation(content, &area);
    int wx = 0, wy = 0, mx = 0, my = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_window(h))), &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &mx, &my);
    EXPECT_NEAR(my, wy + area.y + 48, 8);
    EXPECT_NEAR(mx, wx + area.x, 8);

    // Down to Portals and into it, with the keyboard.
    press_keys(h, "Down Down Down Down Right");
    ASSERT_TRUE(h.wait([] { return shown_popup(1) != nullptr; }));
    GtkWidget* portals = shown_popup(1);
    EXPECT_EQ(item_labels(portals), "🚚 Order & Delivery Desk|👑 Shop Admin & Analytics|💳 Quick Pay Hub|");
    // The emoji draw in colour, not as boxes or outlines.
    for (const char* label : {"🚚 Order & Delivery Desk", "👑 Shop Admin & Analytics", "💳 Quick Pay Hub"})
      EXPECT_TRUE(h.wait([&] { return emoji_colour(portals, label) > 0.05; })) << label << " " << emoji_colour(portals, label);
    // The picture for the README: the window with the menu open.
    {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(main_window(h))), &frame);
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame.x, frame.y, 900, 420);
      ASSERT_TRUE(shot);
      gdk_pixbuf_save(shot, (screenshot_dir() + "/menu-f10.png").c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
    }
    press_keys(h, "Down Down Return");
    expect_shown(h, "pay");
    EXPECT_TRUE(h.wait([] { return shown_popup() == nullptr; }));
    EXPECT_EQ(*h.eval("main", "return window.__switches;"), Json::array({"pay"}));
    // The band's look did not change: no menu bar widget came into the window.
    EXPECT_EQ(gtk_widget_get_allocated_height(content), int(h.app.window("main")->inner_size()->height));

    // The Edit and View submenus name their keys in GNOME's notation, Find… too, whose key
    // the menu leaves to the page or the title bar; Escape closes the menu unused.
    press_keys(h, "F10");
    ASSERT_TRUE(h.wait([] { return shown_popup() != nullptr; }));
    press_keys(h, "Down Down Right");
    ASSERT_TRUE(h.wait([] { return shown_popup(1) != nullptr; }));
    EXPECT_EQ(item_labels(shown_popup(1)), "Undo|Redo|Cut|Copy|Paste|Select All|Find…|Find Next|Find Previous|");
    EXPECT_EQ(accel_text(shown_popup(1), "Find…"), "Ctrl+F");
    EXPECT_EQ(accel_text(shown_popup(1), "Find Previous"), "Shift+Ctrl+G");
    press_keys(h, "Left Down Right");
    ASSERT_TRUE(h.wait([] { return shown_popup(1) != nullptr && item_labels(shown_popup(1)).find("Zoom In") != std::string::npos; }));
    EXPECT_EQ(item_labels(shown_popup(1)), "Toggle Full Screen|Zoom In|Zoom Out|Actual Size|🔄 Reload Active Tab|");
    EXPECT_EQ(accel_text(shown_popup(1), "Zoom In"), "Ctrl++");
    EXPECT_EQ(accel_text(shown_popup(1), "Actual Size"), "Ctrl+0");
    press_keys(h, "Escape Escape");
    EXPECT_TRUE(h.wait([] { return shown_popup() == nullptr; }));
  });
}

TEST(Menu, StandardItemsDoTheirDesktopAction) {
  engine::run_app([](Harness& h) {
    start_in(h, "delivery_view");
    GtkWindow* window = main_window(h);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GActionGroup* actions = G_ACTION_GROUP(gtk_window_get_application(window));
    auto state = [&](GdkWindowState s) { return (gdk_window_get_state(gdk) & s) != 0; };

    // About: the bundle's name and version, the application's icon.
    g_action_group_activate_action(actions, "about", nullptr);
    GtkAboutDialog* about = nullptr;
    ASSERT_TRUE(h.wait([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) about = GTK_ABOUT_DIALOG(l->data);
      g_list_free(all);
      return about != nullptr;
    }));
    EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Velmora");
    EXPECT_STREQ(gtk_about_dialog_get_version(about), "1.0.0");
    EXPECT_TRUE(gtk_about_dialog_get_logo(about));
    gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_CLOSE);
    ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(window); }));

    // The full-screen toggle is the window's own, F11 as on any GNOME application; the
    // portals follow the resize.
    press_keys(h, "F11");
    EXPECT_TRUE(h.wait([&] { return state(GDK_WINDOW_STATE_FULLSCREEN); }));
    EXPECT_TRUE(h.wait([&] { return h.app.webview("delivery_view")->size()->height == h.app.window("main")->inner_size()->height - 48.0; }));
    g_action_group_activate_action(actions, "full-screen", nullptr);
    EXPECT_TRUE(h.wait([&] { return !state(GDK_WINDOW_STATE_FULLSCREEN); }));

    g_action_group_activate_action(actions, "maximize", nullptr);
    EXPECT_TRUE(h.wait([&] { return state(GDK_WINDOW_STATE_MAXIMIZED); }));
    g_action_group_activate_action(actions, "maximize", nullptr);
    EXPECT_TRUE(h.wait([&] { return !state(GDK_WINDOW_STATE_MAXIMIZED); }));
    g_action_group_activate_action(actions, "hide", nullptr);
    EXPECT_TRUE(h.wait([&] { return state(GDK_WINDOW_STATE_ICONIFIED); }));
    gtk_window_present(window);
    ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(window); }));

    // Control-Q quits, from inside a portal page.
    gtk_widget_grab_focus(GTK_WIDGET(h.backend.native_view("delivery_view")));
    press_keys(h, "ctrl+q");
    EXPECT_TRUE(h.wait([&] { return h.backend.exiting(); }));
  });
}

// ---- the tray

TEST(Tray, APanelClickSwitchesPortalsAndNeverRaisesTheWindow) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ready());
  std::ostringstream said;
  std::streambuf* err = std::cerr.rdbuf(said.rdbuf());
  engine::run_app([&](Harness& h) {
    std::cerr.rdbuf(err);
    start_in(h, "delivery_view");
    ASSERT_TRUE(h.wait([&] { return !watcher.items.empty(); })) << "the tray item did not register";
    const Watcher::Item item = watcher.items.back();
    count_switches(h);

    // Out of sight: minimised, the window stays so whatever the tray does.
    GtkWindow* window = main_window(h);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    gtk_window_iconify(window);
    ASSERT_TRUE(h.wait([&] { return gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED; }));
    ASSERT_TRUE(watcher.click(item, "💳 Quick Pay Hub"));
    expect_shown(h, "pay");
    ASSERT_TRUE(watcher.click(item, "👑 Shop Admin & Analytics"));
    expect_shown(h, "admin");
    EXPECT_TRUE(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    EXPECT_FALSE(gtk_window_is_active(window));
    // One switch for each click: the application menu's handler saw those ids too and left them.
    EXPECT_EQ(*h.eval("main", "return window.__switches;"), Json::array({"pay", "admin"}));

    // And the other way round: an application menu item goes past the tray's handler.
    GActionGroup* actions = G_ACTION_GROUP(gtk_window_get_application(window));
    g_action_group_activate_action(actions, "host-item", g_variant_new_string("menu_delivery"));
    expect_shown(h, "delivery");
    EXPECT_EQ(*h.eval("main", "return window.__switches;"), Json::array({"pay", "admin", "delivery"}));
    // Ids given to the wrong handler do nothing at all.
    velmora::on_tray_menu_event(h.app, "menu_pay");
    velmora::on_application_menu_event(h.app, "tray_pay");
    velmora::on_application_menu_event(h.app, "quit");
    h.app.menu_event("Quit");
    g_action_group_activate_action(actions, "host-item", g_variant_new_string("tray_admin "));
    h.eval("main", "return 0;");  // the shell has had its turn
    EXPECT_EQ(*h.eval("main", "return window.__switches;"), Json::array({"pay", "admin", "delivery"}));
    EXPECT_FALSE(h.backend.exiting());
  });
  std::cerr.rdbuf(err);
  EXPECT_EQ(said.str().find("status notifier"), std::string::npos) << said.str();
}

// The product itself, as its own process: "Quit Velmora" ends it with status 0. The click is
// what ends it: the process is seen running with its tray item registered and "Quit Velmora"
// in the item's menu, it answers the click itself, and only then does it end. A program that
// ends by itself (a start that fails, a second instance that hands over to a first) ends
// before the click and fails here.
TEST(Tray, QuitEndsTheProcessWithStatusZero) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ready());
  const char* argv[] = {VELMORA_DEMO_PROGRAM, nullptr};
  GError* error = nullptr;
  GSubprocess* product = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
  ASSERT_TRUE(product) << error->message;
  bool ended = false;
  g_subprocess_wait_async(product, nullptr, +[](GObject*, GAsyncResult*, gpointer p) { *static_cast<bool*>(p) = true; },
                          &ended);
  auto wait = [](const std::function<bool()>& done) { return weft::gtk::iterate_until(done, engine::wait_ms); };
  auto stop = [&] {
    if (!ended) g_subprocess_force_exit(product);
    wait([&] { return ended; });
    g_object_unref(product);
  };

  EXPECT_TRUE(wait([&] { return !watcher.items.empty() || ended; }));
  if (ended || watcher.items.empty()) {
    ADD_FAILURE() << (ended ? "the product ended before its tray item was there" : "the tray item did not register");
    return stop();
  }
  const Watcher::Item item = watcher.items.back();
  std::string menu_path;
  const int quit = watcher.item_id(item, "Quit Velmora", menu_path);
  if (quit < 0 || ended) {
    ADD_FAILURE() << (ended ? "the product ended before the click" : "the tray menu has no \"Quit Velmora\"");
    return stop();
  }
  // The product answers the click before it ends: a reply comes from the running process.
  GVariant* reply = watcher.call(item, menu_path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(reply) << "the product did not answer the click";
  if (reply) g_variant_unref(reply);
  EXPECT_TRUE(wait([&] { return ended; })) << "the product is still running";
  if (ended) {
    EXPECT_TRUE(g_subprocess_get_if_exited(product));
    EXPECT_EQ(g_subprocess_get_exit_status(product), 0);
  }
  stop();
}

// Where no panel hosts tray items, the application starts all the same and says so once.
TEST(Tray, WithoutAPanelTheApplicationStartsAndSaysSoOnce) {
  std::ostringstream said;
  std::streambuf* err = std::cerr.rdbuf(said.rdbuf());
  engine::run_app([&](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
    ASSERT_TRUE(h.wait_loaded("delivery_view", "https://"));
  });
  std::cerr.rdbuf(err);
  const std::string text = said.str();
  const std::string line = "Velmora: no status notifier host is running on this desktop, so the tray icon is not shown\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

}  // namespace
