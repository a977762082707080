// What a cashier reaches for every day, in the real engine: finding in a portal page, each
// portal's zoom across a restart, the keyboard landing in the right field after a switch,
// the counts on the tabs and the launcher, spelling in English and Bangla, the page's
// context menu, and printing without a dialog.
#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "velmora/commands.h"
#include "velmora/portal_tools.h"

namespace {

using engine::Harness;
using weft::Json;

void press_keys(Harness& h, const std::string& keys) {
  ASSERT_EQ(h.command("xdotool key --clearmodifiers " + keys), 0);
}

void type_text(Harness& h, const std::string& text) {
  ASSERT_EQ(h.command("xdotool type --delay 30 " + Json(text).dump()), 0);
}

GtkWidget* view_widget(Harness& h, const char* label) { return GTK_WIDGET(h.backend.native_view(label)); }

// Loaded, on screen and active, with the keyboard in the page of `label`.
void start_in(Harness& h, const char* label) {
  h.wait_all_loaded();
  GtkWindow* window = GTK_WINDOW(h.backend.native_window("main"));
  ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(window); }));
  gtk_widget_grab_focus(view_widget(h, label));
  ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(view_widget(h, label)); }));
}

void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>& out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect(GTK_WIDGET(c->data), type, out);
    g_list_free(children);
  }
}

// The find bar's entry and what its status label says.
GtkWidget* find_entry(GtkWidget* bar) {
  std::vector<GtkWidget*> found;
  if (bar) collect(bar, GTK_TYPE_ENTRY, found);
  return found.empty() ? nullptr : found.front();
}

std::string find_status(GtkWidget* bar) {
  std::vector<GtkWidget*> labels;
  if (bar) collect(bar, GTK_TYPE_LABEL, labels);
  for (GtkWidget* label : labels) {
    // The buttons carry icons; the one label of the bar is its status.
    if (!gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON)) return gtk_label_get_text(GTK_LABEL(label));
  }
  return "(no status)";
}

bool says(Harness& h, GtkWidget* bar, const std::string& status) {
  return h.wait([&] { return find_status(bar) == status; });
}

// Whether the window shows a find mark (the engine's yellow) anywhere over the page's
// text `text`, in its first occurrence's box.
bool marked_on_screen(Harness& h, const std::string& label, const std::string& text) {
  auto box = h.eval(label, R"(
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const at = n.data.indexOf()" + Json(text).dump() + R"();
        if (at < 0) continue;
        const r = document.createRange();
        r.setStart(n, at);
        r.setEnd(n, at + )" + std::to_string(text.size()) + R"();
        const b = r.getBoundingClientRect();
        return [b.left, b.top, b.width, b.height];
      }
      return null;)");
  if (!box || !box->is_array()) return false;
  const double left = (*box)[0].get<double>(), top = (*box)[1].get<double>();
  const double width = (*box)[2].get<double>(), height = (*box)[3].get<double>();
  weft::LogicalPosition origin = *h.app.webview(label)->position();
  for (double x = left + 1; x < left + width - 1; x += 2) {
    for (double y = top + 1; y < top + height - 1; y += 2) {
      engine::Rgb c = h.pixel(int(origin.x + x), int(origin.y + y));
      if (c.r > 200 && c.g > 180 && c.b < 120) return true;
    }
  }
  return false;
}

TEST(PageTools, FindBarFindsCountsStepsAndGivesTheKeyboardBack) {
  engine::run_app([](Harness& h) {
    start_in(h, "delivery_view");
    // The page keeps every key it sees from its default: the find key never reaches it.
    h.eval("delivery_view", "window.__keys = []; addEventListener('keydown', e => { __keys.push(e.key); "
                            "e.preventDefault(); }, true); return 0;");
    press_keys(h, "ctrl+f");
    GtkWidget* bar = nullptr;
    ASSERT_TRUE(h.wait([&] {
      bar = h.backend.native_find_bar("delivery_view");
      return bar && gtk_widget_is_drawable(bar) && gtk_widget_has_focus(find_entry(bar)) &&
             gtk_widget_get_allocated_height(bar) > 1;
    })) << "no find bar with the keyboard in it";
    // Over the top of the portal's area, under the title bar (laid out in the frame after
    // the one that shows it, on a busy loop).
    engine::Rect where = engine::content_rect(h, bar);
    EXPECT_EQ(where.y, 48);
    EXPECT_EQ(where.width, int(h.app.webview("delivery_view")->size()->width));
    EXPECT_FALSE(marked_on_screen(h, "delivery_view", "DH-2293"));

    // Four orders of today carry "DH-229"; the search finds them as it is typed, from the top.
    type_text(h, "dh-229");
    EXPECT_TRUE(says(h, bar, "1 of 4")) << find_status(bar);
    EXPECT_TRUE(h.wait([&] { return marked_on_screen(h, "delivery_view", "DH-2293"); })) << "no mark on the page";
    press_keys(h, "Return");
    EXPECT_TRUE(says(h, bar, "2 of 4")) << find_status(bar);
    press_keys(h, "shift+Return shift+Return");
    EXPECT_TRUE(says(h, bar, "4 of 4")) << find_status(bar);
    press_keys(h, "ctrl+g");
    EXPECT_TRUE(says(h, bar, "1 of 4")) << find_status(bar);
    press_keys(h, "ctrl+shift+g");
    EXPECT_TRUE(says(h, bar, "4 of 4")) << find_status(bar);
    press_keys(h, "BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace");
    type_text(h, "zqxv");
    EXPECT_TRUE(says(h, bar, "No matches")) << find_status(bar);
    press_keys(h, "ctrl+a");
    type_text(h, "DH-2292");
    EXPECT_TRUE(says(h, bar, "1 of 1")) << find_status(bar);

    // Escape: the bar and the marks go, and the keyboard is the page's again.
    press_keys(h, "Escape");
    EXPECT_TRUE(h.wait([&] { return !gtk_widget_is_drawable(bar) && gtk_widget_has_focus(view_widget(h, "delivery_view")); }));
    EXPECT_TRUE(h.wait([&] { return !marked_on_screen(h, "delivery_view", "DH-2293"); }));
    EXPECT_EQ(*h.eval("delivery_view", "return __keys.filter(k => k === 'f' || k === 'F' || k === 'g');"), Json::array());

    // Each portal has a bar of its own, with its own text.
    press_keys(h, "ctrl+2");
    ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(view_widget(h, "admin_view")); }));
    press_keys(h, "ctrl+f");
    GtkWidget* admin_bar = nullptr;
    ASSERT_TRUE(h.wait([&] { return (admin_bar = h.backend.native_find_bar("admin_view")) && gtk_widget_is_drawable(admin_bar); }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(find_entry(admin_bar))), "");
    type_text(h, "P-104");
    EXPECT_TRUE(says(h, admin_bar, "1 of 6")) << find_status(admin_bar);
    press_keys(h, "ctrl+1");
    ASSERT_TRUE(h.wait([&] { return !gtk_widget_is_drawable(admin_bar); }));
    // The menu's Find… reopens the delivery portal's bar with its text.
    h.app.menu_event("menu_find");
    ASSERT_TRUE(h.wait([&] { return gtk_widget_is_drawable(bar) && gtk_widget_has_focus(find_entry(bar)); }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(find_entry(bar))), "DH-2292");
    EXPECT_TRUE(says(h, bar, "1 of 1")) << find_status(bar);
  });
}

// ---- the keyboard after a switch, and what waits in each portal

// Every count the application puts on its launcher entry, as a dock on the session bus
// reads them.
class LauncherWatch {
 public:
  LauncherWatch() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args, gpointer p) {
          auto* self = static_cast<LauncherWatch*>(p);
          const char* uri = nullptr;
          GVariant* properties = nullptr;
          g_variant_get(args, "(&s@a{sv})", &uri, &properties);
          gint64 count = -1;
          gboolean visible = FALSE;
          g_variant_lookup(properties, "count", "x", &count);
          g_variant_lookup(properties, "count-visible", "b", &visible);
          g_variant_unref(properties);
          self->updates.push_back({uri, count, bool(visible)});
        },
        this, nullptr);
  }
  ~LauncherWatch() {
    if (!bus_) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  struct Update {
    std::string uri;
    gint64 count;
    bool visible;
  };
  std::vector<Update> updates;
  // The count last shown, or -1 while it has never been set.
  gint64 count() const { return updates.empty() || !updates.back().visible ? (updates.empty() ? -1 : 0) : updates.back().count; }

 private:
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

// The middle of an element of the shell page, in the window's content.
std::pair<double, double> shell_point(Harness& h, const std::string& selector) {
  auto r = h.eval("main", "const r = document.querySelector(" + Json(selector).dump() +
                              ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, r.width];");
  if (!r || !r->is_array() || (*r)[2].get<double>() <= 0) return {-1, -1};
  return {(*r)[0].get<double>(), (*r)[1].get<double>()};
}

// Gives the keyboard to a field of a portal page by a click, as the cashier does.
void click_field(Harness& h, const std::string& label, const std::string& selector) {
  h.click_element(label, selector);
  ASSERT_TRUE(h.wait_js(label, "document.activeElement === document.querySelector(" + Json(selector).dump() + ")"));
}

// Types as a barcode scanner does (a keyboard) and waits until the field holds it.
void scan_into(Harness& h, const std::string& label, const std::string& selector, const std::string& code) {
  std::string field = "document.querySelector(" + Json(selector).dump() + ")";
  std::string before = h.eval(label, "return " + field + ".value;")->get<std::string>();
  type_text(h, code);
  EXPECT_TRUE(h.wait_js(label, field + ".value === " + Json(before + code).dump()))
      << label << " " << selector << " holds " << *h.eval(label, "return " + field + ".value;");
}

TEST(PageTools, TheKeyboardFollowsEverySwitchAndTheTabsCountWhatWaits) {
  engine::NotificationService& service = engine::NotificationService::get();
  LauncherWatch launcher;
  engine::run_app([&](Harness& h) {
    start_in(h, "pay_view");
    velmora::switch_portal(h.app, "pay");
    click_field(h, "pay_view", "#pay-customer");
    // The admin portal's product editor, with the keyboard in its name field.
    h.eval("admin_view", "location.hash = '#product-edit/P-1043'; return 0;");
    press_keys(h, "ctrl+2");
    ASSERT_TRUE(h.wait_js("admin_view", "!document.getElementById('product-editor').hidden"));
    click_field(h, "admin_view", "#edit-stock");
    h.eval("admin_view", "document.getElementById('edit-stock').value = ''; return 0;");

    // Whatever switches, the keys land in the field the portal had when it was left.
    press_keys(h, "ctrl+3");
    scan_into(h, "pay_view", "#pay-customer", "Rahim");
    press_keys(h, "ctrl+2");
    scan_into(h, "admin_view", "#edit-stock", "12");
    h.app.menu_event("menu_pay");
    scan_into(h, "pay_view", "#pay-customer", " Uddin");
    auto tab = shell_point(h, "#tabAdmin");
    h.click_at("main", tab.first, tab.second);
    scan_into(h, "admin_view", "#edit-stock", "3");
    // From the tray: the window is not raised, and the keyboard moves inside it all the same.
    h.app.menu_event("tray_pay");
    ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(view_widget(h, "pay_view")); }));
    scan_into(h, "pay_view", "#pay-customer", "!");
    EXPECT_EQ(*h.eval("admin_view", "return document.getElementById('edit-stock').value;"), "123");

    // A portal's title counts what waits in it: its tab, the launcher and the tray say so.
    h.eval("admin_view", "document.title = '(4) Store Admin'; return 0;");
    ASSERT_TRUE(h.wait_js("main", "!document.querySelector('#tabAdmin .portal-tab-badge').hidden"));
    EXPECT_EQ(*h.eval("main", "return document.querySelector('#tabAdmin .portal-tab-badge').textContent;"), "4");
    EXPECT_TRUE(h.wait([&] { return launcher.count() == 4; })) << launcher.count();
    EXPECT_EQ(launcher.updates.back().uri, "application://com.velmora.ecosystem.desktop");
    // On screen: the pill's red lies after the tab's name.
    auto pill = shell_point(h, "#tabAdmin .portal-tab-badge");
    EXPECT_TRUE(h.wait([&] {
      engine::Rgb c = h.pixel(int(pill.first) - 5, int(pill.second));
      return c.r > 200 && c.g < 110 && c.b < 110;
    })) << h.pixel(int(pill.first) - 5, int(pill.second));
    h.eval("admin_view", "document.title = '(120) Store Admin'; return 0;");
    EXPECT_TRUE(h.wait_js("main", "document.querySelector('#tabAdmin .portal-tab-badge').textContent === '99+'"));
    EXPECT_TRUE(h.wait([&] { return launcher.count() == 120; })) << launcher.count();

    // A notification from a hidden portal marks its tab until it is shown.
    ASSERT_TRUE(h.eval("delivery_view", "return await window.__standin.notify('New order 1044');"));
    ASSERT_TRUE(h.wait([&] { return service.titled("New order 1044") != nullptr; }));
    EXPECT_TRUE(h.wait_js("main", "document.querySelector('#tabDelivery .portal-tab-badge').classList.contains('is-dot')"));
    EXPECT_TRUE(h.wait([&] { return launcher.count() == 121; })) << launcher.count();
    // Its click shows the portal: the mark goes, and the keyboard is in the portal.
    service.click(service.titled("New order 1044")->id);
    ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(view_widget(h, "delivery_view")); }));
    EXPECT_TRUE(h.wait_js("main", "document.querySelector('#tabDelivery .portal-tab-badge').hidden"));
    EXPECT_TRUE(h.wait([&] { return launcher.count() == 120; })) << launcher.count();
    h.eval("admin_view", "document.title = 'Store Admin'; return 0;");
    EXPECT_TRUE(h.wait([&] { return launcher.count() == 0; })) << launcher.count();
    EXPECT_TRUE(h.wait_js("main", "document.querySelector('#tabAdmin .portal-tab-badge').hidden"));
  });
}

// A scanner types its whole code the moment the switch key is let go, in every direction
// of a switch: each character reaches the field of the portal switched to, in order, and
// none reaches another page. The switch key's Control goes to the page that is left; its
// engine gives it back only after the switch when the machine is busy, and that press must
// neither reach the new page nor cost the first digit typed once the keyboard returns.
TEST(PageTools, AScanRightAfterASwitchArrivesWholeInThePortalSwitchedTo) {
  struct Field {
    const char* label;
    const char* selector;
    const char* switch_key;
  };
  const Field delivery{"delivery_view", "#scan", "ctrl+1"}, admin{"admin_view", "#edit-name", "ctrl+2"},
      pay{"pay_view", "#pay-customer", "ctrl+3"};
  // Every direction once, each leaving a portal whose engine may still hold the last Control.
  const struct {
    const Field& to;
    const char* code;
  } steps[] = {{admin, "4006381333931"}, {pay, "5901234123457"},   {delivery, "9780201379624"},
               {pay, "0012345678905"},   {admin, "4902778913970"}, {delivery, "8801234567893"}};
  engine::run_app([&](Harness& h) {
    start_in(h, "delivery_view");
    // The delivery stand-in has no text field of its own: the test gives it one.
    h.eval("delivery_view", "const f = document.createElement('input'); f.id = 'scan'; "
                            "document.body.prepend(f); return 0;");
    h.eval("admin_view", "location.hash = '#product-edit/P-1043'; return 0;");
    ASSERT_TRUE(h.wait_js("admin_view", "!document.getElementById('product-editor').hidden"));
    for (const Field* f : {&pay, &admin, &delivery}) {
      velmora::switch_portal(h.app, std::string(velmora::portal_key_of(f->label)));
      ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(view_widget(h, f->label)); }));
      click_field(h, f->label, f->selector);
      h.eval(f->label, "window.__typed = []; addEventListener('keydown', e => __typed.push(e.key), true); return 0;");
    }
    for (const auto& step : steps) {
      for (const Field* f : {&delivery, &admin, &pay})
        h.eval(f->label, "__typed.length = 0; document.querySelector(" + Json(f->selector).dump() +
                             ").value = ''; return 0;");
      // One command, as a scanner sends its keys: no pause between the switch and the code.
      ASSERT_EQ(h.command(std::string("xdotool key --clearmodifiers ") + step.to.switch_key + " type --delay 10 " +
                          step.code),
                0);
      const std::string field = "document.querySelector(" + Json(step.to.selector).dump() + ").value";
      EXPECT_TRUE(h.wait_js(step.to.label, field + " === " + Json(step.code).dump()))
          << step.to.label << " holds " << *h.eval(step.to.label, "return " + field + ";") << " of " << step.code;
      for (const Field* f : {&delivery, &admin, &pay}) {
        if (f == &step.to) continue;
        EXPECT_EQ(*h.eval(f->label, "return __typed.filter(k => k.length === 1);"), Json::array())
            << f->label << " received keys of the code typed into " << step.to.label;
      }
    }
  });
}

// ---- zoom

double zoom_of(Harness& h, const char* label) { return webkit_web_view_get_zoom_level(h.backend.native_view(label)); }

TEST(PageTools, AZoomStaysWithItsPortalAcrossARestartAndNeverZoomsTheTitleBar) {
  const std::string data = engine::temp_dir("zoom");
  engine::run_app(
      [&](Harness& h) {
        start_in(h, "pay_view");
        velmora::switch_portal(h.app, "pay");
        ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(view_widget(h, "pay_view")); }));
        const Json shell_width = *h.eval("main", "return innerWidth;");
        // Control with the wheel over the page, then the keys: 100 % -> 110 % -> 125 %.
        auto* view = view_widget(h, "pay_view");
        GdkWindow* window = gtk_widget_get_window(view);
        int ox = 0, oy = 0;
        gdk_window_get_origin(window, &ox, &oy);
        ASSERT_EQ(h.command("xdotool mousemove " + std::to_string(ox + 300) + " " + std::to_string(oy + 300) +
                            " keydown ctrl click 4 keyup ctrl"),
                  0);
        ASSERT_TRUE(h.wait([&] { return std::abs(zoom_of(h, "pay_view") - 1.1) < 0.001; })) << zoom_of(h, "pay_view");
        press_keys(h, "ctrl+equal");
        ASSERT_TRUE(h.wait([&] { return std::abs(zoom_of(h, "pay_view") - 1.25) < 0.001; })) << zoom_of(h, "pay_view");
        press_keys(h, "ctrl+plus ctrl+minus");
        ASSERT_TRUE(h.wait_js("main", "document.querySelector('#tabPay .portal-tab-zoom').textContent === '125 %'"));
        EXPECT_TRUE(h.wait([&] { return std::abs(zoom_of(h, "pay_view") - 1.25) < 0.001; })) << zoom_of(h, "pay_view");
        // The page is drawn larger: it has less room in CSS pixels.
        EXPECT_TRUE(h.wait_js("pay_view", "Math.abs(innerWidth * 1.25 - " + shell_width.dump() + ") < 3"));
        // The other portals and the title bar keep their size.
        EXPECT_EQ(zoom_of(h, "delivery_view"), 1.0);
        EXPECT_EQ(zoom_of(h, "admin_view"), 1.0);
        EXPECT_EQ(zoom_of(h, "main"), 1.0);
        EXPECT_EQ(*h.eval("main", "return innerWidth;"), shell_width);
        EXPECT_TRUE(*h.eval("main", "return document.querySelector('#tabAdmin .portal-tab-zoom').hidden;") == Json(true));
        // Control with the wheel over the title bar zooms nothing.
        auto tabs = shell_point(h, ".mac-traffic-space");
        gdk_window_get_origin(gtk_widget_get_window(view_widget(h, "main")), &ox, &oy);
        ASSERT_EQ(h.command("xdotool mousemove " + std::to_string(ox + int(tabs.first) + 100) + " " +
                            std::to_string(oy + int(tabs.second)) + " keydown ctrl click 4 keyup ctrl"),
                  0);
        h.eval("main", "return 0;");
        EXPECT_EQ(zoom_of(h, "main"), 1.0);
      },
      {.data_dir = data});

  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        EXPECT_NEAR(zoom_of(h, "pay_view"), 1.25, 0.001);
        EXPECT_EQ(zoom_of(h, "delivery_view"), 1.0);
        EXPECT_EQ(zoom_of(h, "admin_view"), 1.0);
        EXPECT_EQ(zoom_of(h, "main"), 1.0);
        ASSERT_TRUE(h.wait_js("main", "document.querySelector('#tabPay .portal-tab-zoom').textContent === '125 %' && "
                                      "!document.querySelector('#tabPay .portal-tab-zoom').hidden"));
        // The title bar brings back the last portal shown; another is shown now.
        ASSERT_TRUE(h.wait([&] { return h.app.state<velmora::ActivePortal>()->get() == "pay"; }));
        velmora::switch_portal(h.app, "delivery");
        // A click on the zoom sets its portal back to 100 %, and switches nothing.
        auto chip = shell_point(h, "#tabPay .portal-tab-zoom");
        h.click_at("main", chip.first, chip.second);
        EXPECT_TRUE(h.wait([&] { return std::abs(zoom_of(h, "pay_view") - 1.0) < 0.001; })) << zoom_of(h, "pay_view");
        EXPECT_TRUE(h.wait_js("main", "document.querySelector('#tabPay .portal-tab-zoom').hidden"));
        h.eval("main", "return 0;");
        EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
        EXPECT_FALSE(h.app.setting(velmora::zoom_setting("pay")).has_value());
      },
      {.data_dir = data});
}

// ---- the page's context menu and spelling

// The middle of an element of a portal page, in page pixels, scrolled into view.
std::pair<double, double> page_point(Harness& h, const std::string& label, const std::string& selector) {
  auto r = h.eval(label, "const e = document.querySelector(" + Json(selector).dump() +
                             "); e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                             "return [r.left + r.width / 2, r.top + r.height / 2];");
  if (!r || !r->is_array()) return {-1, -1};
  return {(*r)[0].get<double>(), (*r)[1].get<double>()};
}

// The labels of a menu's items as the user reads them ("-" for a separator), without
// their mnemonic marks.
std::vector<std::string> menu_labels(GtkWidget* menu) {
  std::vector<std::string> labels;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(item)) continue;
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      labels.push_back("-");
      continue;
    }
    std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(item)) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : "";
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_' && gtk_menu_item_get_use_underline(GTK_MENU_ITEM(item))) {
        if (i + 1 < text.size() && text[i + 1] == '_') plain += text[++i];
        continue;
      }
      plain += text[i];
    }
    labels.push_back(plain);
  }
  g_list_free(items);
  return labels;
}

// Opens the page's context menu with the secondary button at a point of the page, reads
// what it offers, and chooses the item `choose` or closes it again.
std::vector<std::string> context_menu_at(Harness& h, const std::string& label, std::pair<double, double> at,
                                         const std::string& choose = "") {
  GtkWidget* view = view_widget(h, label.c_str());
  GtkWidget* shown = nullptr;
  GdkWindow* window = gtk_widget_get_window(view);
  EXPECT_TRUE(window && h.wait([&] { return gdk_window_is_viewable(window) != FALSE; })) << label << " is not on screen";
  if (!window) return {};
  gdk_display_sync(gdk_window_get_display(window));
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  EXPECT_EQ(h.command("xdotool mousemove " + std::to_string(ox + int(at.first)) + " " + std::to_string(oy + int(at.second)) +
                      " click 3"),
            0);
  EXPECT_TRUE(h.wait([&] {
    for (GList* l = gtk_menu_get_for_attach_widget(view); l; l = l->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) shown = GTK_WIDGET(l->data);
    return shown != nullptr;
  })) << "no context menu";
  if (!shown) return {};
  std::vector<std::string> labels = menu_labels(shown);
  GList* items = gtk_container_get_children(GTK_CONTAINER(shown));
  GtkWidget* chosen = nullptr;
  std::size_t i = 0;
  for (GList* l = items; l; l = l->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    if (!choose.empty() && i < labels.size() && labels[i] == choose) chosen = GTK_WIDGET(l->data);
    ++i;
  }
  g_list_free(items);
  EXPECT_TRUE(choose.empty() || chosen) << "no item " << choose;
  if (chosen)
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), chosen, TRUE);
  else
    gtk_menu_shell_cancel(GTK_MENU_SHELL(shown));
  h.wait([&] { return !gtk_widget_get_mapped(shown); });
  return labels;
}

// Whether the engine's spelling mark (a red underline) shows in the field's box.
bool spelling_marked(Harness& h, const std::string& label, const std::string& selector) {
  auto box = h.eval(label, "const r = document.querySelector(" + Json(selector).dump() +
                               ").getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
  if (!box || !box->is_array()) return false;
  weft::LogicalPosition origin = *h.app.webview(label)->position();
  const int left = int(origin.x + (*box)[0].get<double>()), top = int(origin.y + (*box)[1].get<double>());
  const int width = int((*box)[2].get<double>()), height = int((*box)[3].get<double>());
  GtkWidget* window = h.backend.native_window("main");
  GtkAllocation content;
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + content.x + left,
                                               oy + content.y + top, width, height);
  if (!shot) return false;
  bool red = false;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < height && !red; ++y)
    for (int x = 0; x < width && !red; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      // The engine's dotted underline is drawn thin and light: a pink of (255, 128, 128) at its
      // strongest on this display.
      red = p[0] > 220 && p[1] < 170 && p[2] < 170 && p[0] - p[1] > 70;
    }
  g_object_unref(shot);
  return red;
}

bool holds(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST(PageTools, ContextMenusOfferOnlyWhatWorksAndFieldsAreCheckedInEnglishAndBangla) {
  engine::run_app([](Harness& h) {
    start_in(h, "pay_view");
    velmora::switch_portal(h.app, "pay");
    ASSERT_TRUE(h.wait([&] { return gtk_widget_is_drawable(view_widget(h, "pay_view")); }));
    using Labels = std::vector<std::string>;

    ASSERT_TRUE(h.wait_js("pay_view", "document.querySelector('#brand .shop-logo').complete"));
    EXPECT_EQ(context_menu_at(h, "pay_view", page_point(h, "pay_view", "#brand .shop-logo")),
              (Labels{"Copy Image", "-", "Find…", "Print…"}));
    engine::clear_opened_in_browser();
    EXPECT_EQ(context_menu_at(h, "pay_view", page_point(h, "pay_view", "#link-external"), "Open Link in Browser"),
              (Labels{"Open Link", "Open Link in Browser", "Copy Link Address", "-", "Find…", "Print…"}));
    EXPECT_TRUE(h.wait([] { return engine::opened_in_browser() == std::vector<std::string>{"https://example.com/"}; }));
    // Open Link is a navigation the portal's policy decides, as a click: a link of the
    // portal's own loads in its view.
    context_menu_at(h, "pay_view", page_point(h, "pay_view", "#link-same"), "Open Link");
    EXPECT_TRUE(h.wait_loaded("pay_view", "https://pay.velmora.test/?view=all"));
    ASSERT_TRUE(h.wait_js("pay_view", "window.__standin && document.readyState === 'complete'"));
    auto plain = page_point(h, "pay_view", "main h2");
    EXPECT_EQ(context_menu_at(h, "pay_view", {plain.first + 200, plain.second}),
              (Labels{"Back", "Forward", "Reload", "-", "Find…", "Print…"}));
    // A word of the page selected with a double click, as a user selects it.
    auto word = page_point(h, "pay_view", "main .card:nth-of-type(3) h2");
    h.click_at("pay_view", word.first - 30, word.second);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(view_widget(h, "pay_view")), &ox, &oy);
    ASSERT_EQ(h.command("xdotool mousemove " + std::to_string(ox + int(word.first) - 30) + " " +
                        std::to_string(oy + int(word.second)) + " click --repeat 2 --delay 80 1"),
              0);
    ASSERT_TRUE(h.wait_js("pay_view", "getSelection().toString().trim().length > 0"));
    std::string selected = h.eval("pay_view", "return getSelection().toString();")->get<std::string>();
    EXPECT_EQ(context_menu_at(h, "pay_view", {word.first - 30, word.second}, weft::search_label(selected)),
              (Labels{"Copy", weft::search_label(selected), "-", "Find…", "Print…"}));
    EXPECT_TRUE(h.wait([&] { return engine::opened_in_browser().size() == 2; })) << testing::PrintToString(engine::opened_in_browser());
    EXPECT_EQ(engine::opened_in_browser().back(), velmora::web_search_address(selected));

    // A text field: the spelling suggestions, then the editing items. English...
    click_field(h, "pay_view", "#pay-note");
    type_text(h, "recieve ");
    EXPECT_TRUE(h.wait([&] { return spelling_marked(h, "pay_view", "#pay-note"); })) << "no spelling mark";
    auto note = page_point(h, "pay_view", "#pay-note");
    auto note_left = h.eval("pay_view", "return document.getElementById('pay-note').getBoundingClientRect().left;")->get<double>();
    Labels field = context_menu_at(h, "pay_view", {note_left + 25, note.second});
    ASSERT_FALSE(field.empty());
    EXPECT_TRUE(holds(field, "receive")) << testing::PrintToString(field);
    Labels after_guesses(std::find(field.begin(), field.end(), "-"), field.end());
    EXPECT_EQ(after_guesses, (Labels{"-", "Ignore Spelling", "Learn Spelling", "-", "Cut", "Copy", "Paste", "Delete",
                                     "Select All", "-", "Find…", "Print…"}));
    // ... and Bangla, typed into the field as the portal's customers write.
    ASSERT_TRUE(h.eval("pay_view", "const f = document.getElementById('pay-note'); f.focus(); f.value = 'আমর';"
                                   "f.setSelectionRange(f.value.length, f.value.length); return 0;"));
    type_text(h, " ");
    EXPECT_TRUE(h.wait([&] { return spelling_marked(h, "pay_view", "#pay-note"); })) << "no spelling mark in Bangla";
    Labels bangla = context_menu_at(h, "pay_view", {note_left + 12, note.second});
    EXPECT_TRUE(holds(bangla, "আমার")) << testing::PrintToString(bangla);
  });
}

// ---- printing without asking

// The action behind the application menu's item labelled `label`, as the menu bar names it
// ("app.<name>"), or "".
std::string menu_action(GMenuModel* model, const std::string& label) {
  for (int i = 0; model && i < g_menu_model_get_n_items(model); ++i) {
    g_autofree char* text = nullptr;
    g_autofree char* action = nullptr;
    if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text) && label == text &&
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action))
      return action;
    for (const char* link : {G_MENU_LINK_SUBMENU, G_MENU_LINK_SECTION}) {
      g_autoptr(GMenuModel) inner = g_menu_model_get_item_link(model, i, link);
      if (std::string found = menu_action(inner, label); !found.empty()) return found;
    }
  }
  return "";
}

// The File menu's "Print Without Asking": whether its mark is on, and choosing it.
struct PrintChoiceItem {
  GActionGroup* actions = nullptr;
  std::string name;
  explicit PrintChoiceItem(Harness& h) {
    GtkApplication* application = gtk_window_get_application(GTK_WINDOW(h.backend.native_window("main")));
    actions = G_ACTION_GROUP(application);
    name = menu_action(gtk_application_get_menubar(application), "Print Without Asking");
    if (g_str_has_prefix(name.c_str(), "app.")) name.erase(0, 4);
  }
  bool checked() const {
    g_autoptr(GVariant) state = g_action_group_get_action_state(actions, name.c_str());
    return state && g_variant_get_boolean(state);
  }
  void choose() const { g_action_group_activate_action(actions, name.c_str(), nullptr); }
};

// Points the user's Documents folder at `folder`, the way the desktop configures it.
void documents_at(const std::string& folder) {
  std::string config = g_get_user_config_dir();
  g_mkdir_with_parents(config.c_str(), 0700);
  std::string dirs = "XDG_DOCUMENTS_DIR=\"" + folder + "\"\n";
  ASSERT_TRUE(g_file_set_contents((config + "/user-dirs.dirs").c_str(), dirs.c_str(), -1, nullptr));
  g_reload_user_special_dirs_cache();
}

// Clicks the pay page's own Print button, with the pay portal on show.
void print_from_pay_page(Harness& h) {
  velmora::switch_portal(h.app, "pay");
  ASSERT_TRUE(h.wait([&] { return gtk_widget_is_drawable(view_widget(h, "pay_view")); }));
  const Json before = *h.eval("pay_view", "return window.__standin.printed;");
  h.click_element("pay_view", "#print-btn");
  ASSERT_TRUE(h.wait_js("pay_view", "window.__standin.printed > " + before.dump()));
}

// A point of sale prints its slips with no dialog once the cashier says so: the first print
// asks where (nothing is remembered yet), every later one goes straight to that printer,
// across a restart, and one that fails says so over the portal.
TEST(PrintWithoutAsking, ThePayPortalsSlipsGoStraightToItsPrinterAcrossARestart) {
  const std::string data = engine::temp_dir("unasked");
  const std::string documents = engine::temp_dir("unasked-documents");
  const std::string chosen = engine::temp_dir("unasked-chosen");
  documents_at(documents);
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        PrintChoiceItem item(h);
        ASSERT_FALSE(item.name.empty()) << "no Print Without Asking in the menu bar";
        velmora::switch_portal(h.app, "pay");
        EXPECT_FALSE(item.checked());
        item.choose();
        ASSERT_TRUE(h.wait([&] { return item.checked(); }));
        // Nothing remembered yet: the dialog asks, once.
        engine::print_with_dialog(h, "pay_view", [&](GtkPrintUnixDialog* dialog) {
          return engine::print_to_file(h, dialog, chosen + "/first.pdf", GTK_PAPER_NAME_A5);
        });
        EXPECT_FALSE(engine::printed_text(h, chosen, "first").empty());
        // From now on the page's own print goes to that printer with no dialog.
        print_from_pay_page(h);
        EXPECT_NE(engine::printed_text(h, documents, "pay ").find("Quick Pay"), std::string::npos);
        EXPECT_EQ(engine::print_dialogs(), 0);
        // The other portals still ask.
        velmora::switch_portal(h.app, "admin");
        EXPECT_FALSE(item.checked());
      },
      {.data_dir = data});

  // After a restart, Ctrl+P prints the same way; a print that cannot be written says so.
  const std::string after = engine::temp_dir("unasked-after");
  documents_at(after);
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        PrintChoiceItem item(h);
        velmora::switch_portal(h.app, "pay");
        ASSERT_TRUE(h.wait([&] { return item.checked(); }));
        h.app.menu_event("menu_print");
        EXPECT_NE(engine::printed_text(h, after, "pay ").find("Quick Pay"), std::string::npos);
        EXPECT_EQ(engine::print_dialogs(), 0);

        const std::string blocked = engine::temp_dir("unasked-blocked") + "/file";
        ASSERT_TRUE(g_file_set_contents(blocked.c_str(), "", 0, nullptr));
        documents_at(blocked + "/Documents");
        print_from_pay_page(h);
        GtkWidget* bar = nullptr;
        ASSERT_TRUE(h.wait([&] { return (bar = h.backend.native_notice("pay_view", velmora::print_failed_notice_id)); }));
        EXPECT_TRUE(g_str_has_prefix(engine::notice_text(bar).c_str(), "Quick Pay could not print")) << engine::notice_text(bar);
        EXPECT_EQ(engine::print_dialogs(), 0);
      },
      {.data_dir = data});
}

}  // namespace
