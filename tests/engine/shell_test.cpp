// The title bar page and its controller in the real window: layout in both appearances,
// tabs and shortcuts, the remembered tab, the clipboard monitor, presses that must not
// move the window, and text that must not be selected.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using engine::Harness;
using engine::Rgb;
using weft::Json;

struct Point {
  int x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  Point centre() const { return {int(x + width / 2), int(y + height / 2)}; }
};

// Where the window's content starts on the screen: xdotool works in screen coordinates.
Point content_origin(Harness& h) {
  GtkWidget* window = h.backend.native_window("main");
  GtkAllocation content;
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
  Point p;
  gdk_window_get_origin(gtk_widget_get_window(window), &p.x, &p.y);
  return {p.x + content.x, p.y + content.y};
}

Point frame_position(Harness& h) {
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(h.backend.native_window("main")), &frame);
  return {frame.x, frame.y};
}

bool same(Point a, Point b) { return a.x == b.x && a.y == b.y; }

Rect rect_of(Harness& h, const std::string& selector) {
  auto r = h.eval("main", "const r = document.querySelector(" + Json(selector).dump() +
                              ").getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
  if (!r || !r->is_array()) {
    ADD_FAILURE() << "no element " << selector;
    return {};
  }
  return {(*r)[0].get<double>(), (*r)[1].get<double>(), (*r)[2].get<double>(), (*r)[3].get<double>()};
}

// The element's centre on the screen.
Point on_screen(Harness& h, const std::string& selector) {
  Point o = content_origin(h), c = rect_of(h, selector).centre();
  return {o.x + c.x, o.y + c.y};
}

std::string at(Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

void click(Harness& h, const std::string& selector) {
  ASSERT_EQ(h.command("xdotool mousemove " + at(on_screen(h, selector)) + " click 1"), 0);
}

// Keys go to the focused widget of the active window: the shell's view unless a portal
// view took the focus.
void focus_shell(Harness& h) {
  gtk_widget_grab_focus(GTK_WIDGET(h.backend.native_view("main")));
  ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(GTK_WIDGET(h.backend.native_view("main"))); }));
}

void press_keys(Harness& h, const std::string& keys) {
  ASSERT_EQ(h.command("xdotool key --clearmodifiers " + keys), 0);
}

// Resizes the window the way the window manager does, to a content width of `width`.
void resize_to_width(Harness& h, int width) {
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(h.backend.native_window("main")), &frame);
  weft::PhysicalSize now = inner_size(h);
  std::string id = std::to_string(h.xid());
  ASSERT_EQ(h.command("xdotool windowsize " + id + " " + std::to_string(width + frame.width - int(now.width)) + " " +
                      std::to_string(frame.height)),
            0);
  ASSERT_TRUE(h.wait([&] { return int(inner_size(h).width) == width; })) << inner_size(h).width;
  ASSERT_TRUE(h.wait_js("main", "innerWidth === " + std::to_string(width)));
}

// Records, in the shell page, what the page sends to the host and what reaches it from the
// window system, so that a test can wait for a positive sign instead of a time.
void install_probe(Harness& h) {
  auto installed = h.eval("main", R"(
    if (!window.__probe) {
      const p = window.__probe = { sent: [], calls: [], reads: [], readAt: [], readSentAt: [], drags: [], ups: [], downs: 0,
                                   menus: 0, wheels: 0, keys: [], prevented: [] };
      const reads = new Set(), drags = new Set();
      document.addEventListener('weft:request', e => {
        const r = JSON.parse(e.detail);
        p.sent.push(r.cmd);
        if (r.cmd !== 'read_clipboard') p.calls.push(r.cmd + ' ' + JSON.stringify(r.args));
        if (r.cmd === 'read_clipboard') { reads.add(r.id); p.readSentAt.push(performance.now()); }
        if (r.cmd === 'window.start_drag') drags.add(r.id);
      });
      document.addEventListener('weft:response', e => {
        const r = JSON.parse(e.detail);
        if (reads.delete(r.id)) { p.reads.push(r.ok ? r.value : null); p.readAt.push(performance.now()); }
        if (drags.delete(r.id)) p.drags.push(r.ok || r.error);
      });
      addEventListener('contextmenu', () => p.menus++, true);
      addEventListener('mouseup', e => p.ups.push(e.button + ':' + ((e.target.closest && e.target.closest('[id]') || {}).id || '')), true);
      addEventListener('mousedown', () => p.downs++, true);
      addEventListener('wheel', () => p.wheels++, true);
      addEventListener('keyup', e => p.keys.push(e.key), true);
      // After the page's own listener: whether it kept the key from its default action.
      addEventListener('keydown', e => p.prevented.push(e.key + (e.defaultPrevented ? ' prevented' : '')));
    }
    return true;
  )");
  ASSERT_TRUE(installed && *installed == true);
}

// The portal on show, as the host, the views and the title bar see it.
void expect_shown(Harness& h, const std::string& key) {
  static const std::vector<std::pair<std::string, std::string>> portals = {
      {"delivery", "delivery_view"}, {"admin", "admin_view"}, {"pay", "pay_view"}};
  std::string tab = key == "delivery" ? "tabDelivery" : key == "admin" ? "tabAdmin" : "tabPay";
  EXPECT_TRUE(h.wait([&] {
    if (h.app.state<velmora::ActivePortal>()->get() != key) return false;
    for (auto& [k, label] : portals)
      if (h.app.webview(label)->visible() != (k == key)) return false;
    return true;
  })) << key << ": the host shows " << h.app.state<velmora::ActivePortal>()->get();
  EXPECT_EQ(*h.eval("main", "return [...document.querySelectorAll('.is-active')].map(e => e.id);"), Json::array({tab}))
      << key;
}

void start(Harness& h) {
  h.wait_all_loaded();
  // The window system delivers input to the window once it is on screen and active.
  ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(GTK_WINDOW(h.backend.native_window("main"))); }));
  install_probe(h);
  // The first press after the window appears does not reach the page (seen with XTEST
  // input); a press on the pill, which only checks the clipboard, takes it.
  Point pill = on_screen(h, "#snifferText");
  for (int i = 0; i < 3 && !h.eval("main", "return __probe.downs > 0;")->get<bool>(); ++i) {
    ASSERT_EQ(h.command("xdotool mousemove " + at(pill) + " click 1"), 0);
    h.wait_js("main", "__probe.downs > 0", 2000);
  }
  ASSERT_TRUE(h.wait_js("main", "__probe.downs > 0"));
  h.eval("main", "__probe.ups = []; __probe.downs = 0; return 0;");
}

void set_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void save_band(Harness& h, const std::string& path) {
  Point o = content_origin(h);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), o.x, o.y, int(inner_size(h).width), 48);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(shot);
}

TEST(Shell, BandIsCentredAndDrawnInBothAppearancesAtWideAndNarrowSizes) {
  engine::run_app([](Harness& h) {
    start(h);
    struct Case {
      int width;
      bool dark;
      Rgb glass;       // the band's translucent background over the page's light grey
      Rgb active_tab;  // the marked tab's own background
    };
    const Case cases[] = {{1440, false, {253, 253, 254}, {255, 255, 255}}, {1440, true, {83, 83, 85}, {134, 134, 135}},
                          {900, false, {253, 253, 254}, {255, 255, 255}},  {900, true, {83, 83, 85}, {134, 134, 135}}};
    for (const Case& c : cases) {
      std::string name = std::string(c.dark ? "dark" : "light") + "-" + std::to_string(c.width);
      SCOPED_TRACE(name);
      resize_to_width(h, c.width);
      set_dark(c.dark);
      EXPECT_TRUE(h.wait_js("main", std::string(c.dark ? "" : "!") + "matchMedia('(prefers-color-scheme: dark)').matches"));
      // An empty stretch of the band, left of the tabs.
      EXPECT_TRUE(h.wait([&] { return h.pixel(150, 24).near(c.glass, 6); })) << h.pixel(150, 24);
      // The page under the band keeps its light grey in both schemes.
      EXPECT_EQ(*h.eval("main", "return getComputedStyle(document.body).backgroundColor;"), "rgb(248, 249, 250)");

      auto layout = h.eval("main", R"(
        const first = tabDelivery.getBoundingClientRect(), last = tabPay.getBoundingClientRect();
        const actions = document.querySelector('.mac-header-actions').getBoundingClientRect();
        const overlap = [Math.max(first.left, actions.left), Math.min(last.right, actions.right)];
        const y = (first.top + first.bottom) / 2;
        const hit = overlap[0] < overlap[1] ? document.elementFromPoint((overlap[0] + overlap[1]) / 2, y) : null;
        return { centre: (first.left + last.right) / 2, half: innerWidth / 2, overlaps: overlap[0] < overlap[1],
                 tabsOnTop: !!(hit && hit.closest('.portal-segmented-control')),
                 oneLine: tabDelivery.offsetHeight === tabPay.offsetHeight && tabDelivery.offsetHeight < 40 };
      )");
      ASSERT_TRUE(layout);
      EXPECT_NEAR((*layout)["centre"].get<double>(), (*layout)["half"].get<double>(), 0.5);
      EXPECT_TRUE((*layout)["oneLine"].get<bool>());
      // Narrow, the centred tabs reach over the action group and are drawn above it.
      EXPECT_EQ((*layout)["overlaps"].get<bool>(), c.width == 900);
      EXPECT_EQ((*layout)["tabsOnTop"].get<bool>(), c.width == 900);

      // The transitions of the tab colours have run their course before the picture.
      EXPECT_TRUE(h.wait_js("main", "document.getAnimations().every(a => a.effect.getComputedTiming().iterations === Infinity)"));
      // ... and their last frame is on screen: the marked tab has the scheme's colour.
      auto tab = h.eval("main", "const r = tabDelivery.getBoundingClientRect(); return [r.left + 4, (r.top + r.bottom) / 2];");
      ASSERT_TRUE(tab);
      int tab_x = int((*tab)[0].get<double>()), tab_y = int((*tab)[1].get<double>());
      EXPECT_TRUE(h.wait([&] { return h.pixel(tab_x, tab_y).near(c.active_tab, 6); })) << h.pixel(tab_x, tab_y);
      save_band(h, engine::screenshot_dir() + "/titlebar-" + name + ".png");
    }
    set_dark(false);
  });
}

// Shades seen on screen just outside the pill's dot, until `enough` differ: the ring
// around the dot swells and fades.
bool ring_breathes(Harness& h, int enough = 4) {
  auto dot = h.eval("main", "const r = document.querySelector('.pulsing-dot').getBoundingClientRect();"
                            "return [r.right + 2, (r.top + r.bottom) / 2];");
  if (!dot) return false;
  int x = int((*dot)[0].get<double>()), y = int((*dot)[1].get<double>());
  std::vector<Rgb> seen;
  return h.wait([&] {
    Rgb p = h.pixel(x, y);
    bool fresh = true;
    for (const Rgb& q : seen) fresh = fresh && !q.near(p, 2);
    if (fresh) seen.push_back(p);
    return int(seen.size()) >= enough;
  });
}

// The pill's dot breathes on screen, drawn by the window over the page, which keeps the
// dot's box empty and draws no frame for it. The window's light stands still when the user
// asks for less motion and while the window is minimised; it goes with the pill, and where
// the tabs lie over the dot the page draws the dot itself, under them.
TEST(Shell, TheWindowDrawsTheClipboardDotWhereThePageHasIt) {
  engine::run_app([](Harness& h) {
    start(h);
    ASSERT_TRUE(h.wait([&] { return h.backend.native_beacon("main") != nullptr; }));
    ASSERT_TRUE(h.wait_js("main", "document.querySelector('.pulsing-dot.is-drawn-by-window')"));
    EXPECT_EQ(*h.eval("main", "const s = getComputedStyle(document.querySelector('.pulsing-dot'));"
                              "return [s.visibility, s.animationName, document.getAnimations().length];"),
              Json::array({"hidden", "none", 0}));
    // The light lies over the page's dot, ring and all.
    Rect dot = rect_of(h, ".pulsing-dot");
    engine::Rect light = engine::content_rect(h, h.backend.native_beacon("main"));
    EXPECT_LE(light.x, dot.x - 6);
    EXPECT_GE(light.x + light.width, dot.x + dot.width + 6);
    EXPECT_LE(light.y, dot.y - 6);
    EXPECT_GE(light.y + light.height, dot.y + dot.height + 6);
    EXPECT_TRUE(ring_breathes(h)) << "the ring does not breathe on screen";
    // A press on the light is a press on the pill.
    click(h, ".pulsing-dot");
    EXPECT_TRUE(h.wait_js("main", "__probe.ups.some(u => u === '0:snifferPill')"));

    // The window manager says the window is minimised before it has taken it off the screen
    // (openbox animates the minimising, then unmaps it). The window comes back only once it
    // is off the screen: brought back sooner, the manager's late unmapping leaves it
    // minimised, and nothing breathes for the rest of the test.
    GtkWidget* window = h.backend.native_window("main");
    int unmapped = 0, mapped = 0;
    auto count = +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
      ++*static_cast<int*>(p);
      return FALSE;
    };
    const gulong on_unmap = g_signal_connect(window, "unmap-event", G_CALLBACK(count), &unmapped);
    const gulong on_map = g_signal_connect(window, "map-event", G_CALLBACK(count), &mapped);
    gtk_window_iconify(GTK_WINDOW(window));
    EXPECT_TRUE(h.wait([&] { return unmapped > 0 && !h.backend.beacon_breathing("main"); }));
    gtk_window_deiconify(GTK_WINDOW(window));
    EXPECT_TRUE(h.wait([&] { return mapped > 0 && h.backend.beacon_breathing("main"); }));
    g_signal_handler_disconnect(window, on_unmap);
    g_signal_handler_disconnect(window, on_map);

    // Less motion asked for: still and lit.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    EXPECT_TRUE(h.wait_js("main", "matchMedia('(prefers-reduced-motion: reduce)').matches"));
    EXPECT_TRUE(h.wait([&] { return h.backend.native_beacon("main") && !h.backend.beacon_breathing("main"); }));
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    EXPECT_TRUE(h.wait_js("main", "!matchMedia('(prefers-reduced-motion: reduce)').matches"));
    EXPECT_TRUE(h.wait([&] { return h.backend.beacon_breathing("main"); }));

    // The pill gone, the light goes with it.
    h.eval("main", "snifferPill.style.display = 'none'; return 0;");
    EXPECT_TRUE(h.wait([&] { return h.backend.native_beacon("main") == nullptr; }));
    h.eval("main", "snifferPill.style.display = ''; return 0;");
    EXPECT_TRUE(h.wait([&] { return h.backend.native_beacon("main") != nullptr; }));

    // The narrowest window brings the tabs over the dot: the page draws it again.
    resize_to_width(h, 900);
    EXPECT_TRUE(h.wait([&] { return h.backend.native_beacon("main") == nullptr; }));
    EXPECT_TRUE(h.wait_js("main", "!document.querySelector('.pulsing-dot.is-drawn-by-window') && "
                                  "document.getAnimations().length === 1"));
    EXPECT_TRUE(ring_breathes(h)) << "the page's own dot does not breathe";
  });
}

// The light's box as the screen shows it, three bytes a pixel, row by row.
std::string screen_box(Harness& h, const engine::Rect& r) {
  GtkWidget* window = h.backend.native_window("main");
  GtkAllocation content;
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + content.x + r.x,
                                               oy + content.y + r.y, r.width, r.height);
  std::string out;
  if (!shot) return out;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) out.append(reinterpret_cast<const char*>(pixels + y * stride + x * channels), 3);
  g_object_unref(shot);
  return out;
}

// The pixels of a box read by screen_box that lie farther than `radius` from its middle.
std::string corners(const std::string& box, const engine::Rect& r, double radius) {
  std::string out;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const double dx = x + 0.5 - r.width / 2.0, dy = y + 0.5 - r.height / 2.0;
      if (dx * dx + dy * dy > radius * radius && std::size_t(3 * (y * r.width + x) + 3) <= box.size())
        out.append(box, std::size_t(3 * (y * r.width + x)), 3);
    }
  return out;
}

// Between the toolkit's frames the light draws its steps straight onto the window, over a
// copy of what the frames drew under its box. Such a step on screen is what a frame of the
// whole window draws at the same step (a step and the frame asked for just after it can
// fall in two steps of the breath; most do not), and around the dot and its widest ring it
// shows the page's own pixels, as the page draws them with no light over them.
TEST(Shell, TheDotsStepsBetweenFramesLookAsAFrameOfTheWindowDrawsThem) {
  engine::run_app([](Harness& h) {
    start(h);
    ASSERT_TRUE(h.wait([&] { return h.backend.native_beacon("main") && h.backend.beacon_breathing("main"); }));
    GtkWidget* window = h.backend.native_window("main");
    GtkWidget* light = h.backend.native_beacon("main");
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window));
    int frames = 0;
    gulong counting = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* n) { ++*n; }), &frames);
    auto frame = [&] {
      const int before = frames;
      gtk_widget_queue_draw(window);
      return h.wait([&] { return frames > before; });
    };
    const engine::Rect box = engine::content_rect(h, light);
    // The page's pixels under the light: the dot's box is empty there. Beyond the dot's
    // radius (3.5 px) and its widest ring (6 px) the light draws nothing of its own.
    const double beyond = 3.5 + 6 + 1;
    gtk_widget_hide(light);
    ASSERT_TRUE(frame());
    const std::string page = corners(screen_box(h, box), box, beyond);
    gtk_widget_show(light);
    ASSERT_TRUE(frame());
    ASSERT_FALSE(page.empty());

    std::string shown = screen_box(h, box);
    int alike = 0, steps = 0;
    for (int round = 0; round < 40 && alike < 3; ++round) {
      // The screen changes with no frame of the toolkit: a step drawn onto the window.
      const int frames_before = frames;
      std::string step;
      ASSERT_TRUE(h.wait([&] {
        step = screen_box(h, box);
        return step != shown;
      }));
      const bool by_frame = frames != frames_before;
      ASSERT_TRUE(frame());
      shown = screen_box(h, box);
      if (by_frame) continue;
      ++steps;
      EXPECT_EQ(corners(step, box, beyond), page) << "step " << steps << " does not show the page around the dot";
      if (shown == step) ++alike;
    }
    g_signal_handler_disconnect(clock, counting);
    EXPECT_GE(alike, 3) << "of " << steps << " steps drawn onto the window, " << alike
                        << " looked as the frame after them";
  });
}

std::string file_text(const std::string& path) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
  std::string out(text, length);
  g_free(text);
  return out;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The band at start is drawn from the last run's picture of it, in the window's first frame
// before the engine is up, until the page has drawn its first frame, and the page then
// draws the very same pixels: the picture taken again in
// that run, of the live page, is the same file byte for byte. The picture is the user's
// alone, and one made at another size or in another appearance is never shown.
TEST(Shell, TheBandStartsFromTheLastRunsPictureUntilItsPageHasDrawn) {
  engine::RunOptions options;
  options.data_dir = engine::temp_dir("band-picture");
  const std::string file = options.data_dir + "/cache/band-picture";
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    ASSERT_TRUE(h.wait([&] { return inode_of(file) != 0; })) << "no picture kept after the page settled";
    EXPECT_EQ(h.backend.band_picture_frames("main"), 0u) << "a first start has no picture to show";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }, options);
  const std::string first = file_text(file);
  const std::string header = first.substr(0, first.find('\n'));
  EXPECT_EQ(header.rfind("weft band picture 1 ", 0), 0u) << header;
  EXPECT_NE(header.find("x48@1 light "), std::string::npos) << header;

  engine::run_app([&](Harness& h) {
    const ino_t before = inode_of(file);
    // Drawn from the window's first frames; gone once the page has drawn.
    ASSERT_TRUE(h.wait([&] { return !h.backend.band_picture_held("main"); }));
    EXPECT_GT(h.backend.band_picture_frames("main"), 0u) << "the picture was never on screen";
    EXPECT_GT(h.backend.band_picture_frames_before_engine("main"), 0u) << "the band waited for the engine";
    h.wait_all_loaded();
    ASSERT_TRUE(h.wait([&] { return inode_of(file) != before; })) << "no picture kept of this start's band";
    EXPECT_TRUE(file_text(file) == first) << "the live page's band differs from the picture shown before it";
  }, options);

  struct Case {
    const char* what;
    std::string from, to;
  };
  const std::string size = header.substr(header.find(' ', std::string("weft band picture 1").size()) + 1);
  const std::string width = size.substr(0, size.find('x'));
  const Case cases[] = {
      {"another width", width + "x48@", std::to_string(std::stoi(width) - 10) + "x48@"},
      {"another appearance", "@1 light ", "@1 dark "},
  };
  for (const Case& c : cases) {
    std::string changed = first;
    changed.replace(changed.find(c.from), c.from.size(), c.to);
    ASSERT_TRUE(g_file_set_contents(file.c_str(), changed.data(), gssize(changed.size()), nullptr));
    engine::run_app([&](Harness& h) {
      ASSERT_TRUE(h.wait([&] { return !h.backend.band_picture_held("main"); }));
      h.wait_all_loaded();
      EXPECT_EQ(h.backend.band_picture_frames("main"), 0u) << c.what << ": the picture was shown";
    }, options);
  }
}

// The window is on screen before its views are made; the keyboard is in the portal on show
// from the start all the same.
TEST(Shell, TheKeyboardIsInThePortalOnShowFromTheStart) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(GTK_WINDOW(h.backend.native_window("main"))); }));
    ASSERT_TRUE(h.eval("delivery_view", R"(
      window.__got = '';
      addEventListener('keydown', e => { __got += e.key; }, true);
      return true;)"));
    press_keys(h, "x");
    EXPECT_TRUE(h.wait_js("delivery_view", "__got === 'x'")) << h.eval("delivery_view", "return __got;")->dump();
  });
}

TEST(Shell, TabsAndShortcutsSwitchThePortalAndMarkTheTab) {
  engine::run_app([](Harness& h) {
    start(h);
    expect_shown(h, "delivery");
    struct Case {
      const char* key;
      const char* tab;
      const char* shortcut;
    };
    const Case cases[] = {{"admin", "#tabAdmin", "ctrl+2"}, {"pay", "#tabPay", "ctrl+3"}, {"delivery", "#tabDelivery", "ctrl+1"}};
    for (const Case& c : cases) {
      click(h, c.tab);
      expect_shown(h, c.key);
    }
    // A switch hands the keyboard to the portal view; the page's shortcuts need the shell's.
    for (const Case& c : cases) {
      focus_shell(h);
      press_keys(h, c.shortcut);
      expect_shown(h, c.key);
    }
    EXPECT_EQ(*h.eval("main", "return localStorage.getItem('vl_ecosystem_active_tab');"), "delivery");
  });
}

// A switch shows the new portal's live page: the screen never goes back to the portal left
// once the new one is on it, nor to the new portal's look from before it was hidden once its
// live page has drawn, and the key and the click made at once after the switch reach the
// live page.
// Paints a portal's page one colour all over, so that a point of the screen tells which
// page and which state of it is on show.
void paint(Harness& h, const char* label, const char* colour) {
  ASSERT_TRUE(h.eval(label, std::string(R"(
    let cover = document.getElementById('test-cover');
    if (!cover) {
      cover = document.createElement('div');
      cover.id = 'test-cover';
      document.body.appendChild(cover);
    }
    cover.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647; background: )") + colour + R"(';
    return true;)"));
}

// The colours a point of the portal area goes through, each named once per run of it.
struct Sightings {
  std::vector<std::pair<std::string, Rgb>> names;
  std::vector<std::string> seen;
  // Looks once; true when the point shows `wanted`.
  bool look(Harness& h, Point spot, const std::string& wanted) {
    Rgb c = h.pixel(spot.x, spot.y);
    std::string name = "other";
    for (auto& [n, rgb] : names)
      if (c.near(rgb)) name = n;
    if (seen.empty() || seen.back() != name) seen.push_back(name);
    return name == wanted;
  }
  std::string order() const {
    std::string out;
    for (const std::string& name : seen) out += name + "; ";
    return out;
  }
};

TEST(Shell, ASwitchShowsTheNewPortalsLivePageWhichGetsTheInputMadeAtOnce) {
  engine::run_app([](Harness& h) {
    start(h);
    auto paint = [&](const char* label, const char* colour) { ::paint(h, label, colour); };
    const Rgb delivery{32, 64, 192}, admin_before{192, 64, 32}, admin_after{32, 160, 64};
    paint("delivery_view", "rgb(32, 64, 192)");
    paint("admin_view", "rgb(192, 64, 32)");
    const Point spot{int(inner_size(h).width / 2), 300};  // in the portal area, below the band
    press_keys(h, "ctrl+2");
    expect_shown(h, "admin");
    ASSERT_TRUE(h.wait([&] { return h.pixel(spot.x, spot.y).near(admin_before); }));
    press_keys(h, "ctrl+1");
    expect_shown(h, "delivery");
    ASSERT_TRUE(h.wait([&] { return h.pixel(spot.x, spot.y).near(delivery); }));

    // Admin's page changes while it is hidden, and counts the keys and presses it gets.
    paint("admin_view", "rgb(32, 160, 64)");
    ASSERT_TRUE(h.eval("admin_view", R"(
      window.__got = { keys: '', downs: 0 };
      addEventListener('keydown', e => { __got.keys += e.key; }, true);
      addEventListener('mousedown', () => { __got.downs++; }, true);
      return true;)"));
    Point o = content_origin(h);
    ASSERT_EQ(h.command("xdotool mousemove " + at({o.x + spot.x, o.y + spot.y})), 0);
    // The switch, a key and a click in one go: they reach the window one after the other.
    ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+2 key x click 1"), 0);
    std::vector<std::string> seen;
    auto look = [&] {
      Rgb c = h.pixel(spot.x, spot.y);
      const char* name = c.near(delivery)       ? "delivery"
                         : c.near(admin_before) ? "admin before"
                         : c.near(admin_after)  ? "admin after"
                                                : "other";
      if (seen.empty() || seen.back() != name) seen.push_back(name);
      return c.near(admin_after);
    };
    EXPECT_TRUE(h.wait(look)) << "the live page never showed";
    // The live page has drawn again since: the screen stays with it.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(h.eval("admin_view", "await new Promise(r => requestAnimationFrame(() => setTimeout(r))); return true;"));
      look();
    }
    std::string order;
    for (const std::string& name : seen) order += name + "; ";
    // Whatever came between, the portal left never shows once Admin did, and Admin's old
    // look never once its live page did.
    auto first = [&](const std::string& name) { return std::find(seen.begin(), seen.end(), name) - seen.begin(); };
    auto last = [&](const std::string& name) {
      auto found = std::find(seen.rbegin(), seen.rend(), name);
      return found == seen.rend() ? std::ptrdiff_t(-1) : std::ptrdiff_t(seen.rend() - found - 1);
    };
    std::ptrdiff_t admin_first = std::min(first("admin before"), first("admin after"));
    EXPECT_LT(last("delivery"), admin_first) << order;
    EXPECT_LT(last("admin before"), first("admin after")) << order;
    EXPECT_EQ(seen.back(), "admin after") << order;
    EXPECT_TRUE(h.wait_js("admin_view", "__got.keys.includes('x') && __got.downs > 0"))
        << h.eval("admin_view", "return __got;")->dump();
  });
}

// A portal hidden long enough for the engine to drop its drawing (10 s) comes back from a
// picture of its last drawing while its page draws again, so that the frame that shows it
// waits for nothing: here the page is busy for a moment when it becomes visible. Nothing else
// shows between the portal left and the portal's live page, the input made at once reaches
// the live page, and the picture goes once the page has drawn. A picture never stands for a
// page that would look otherwise: not after a change of appearance, nor in an area of
// another size.
TEST(Shell, APortalHiddenForLongComesBackFromItsLastDrawingWhileItsPageDrawsAgain) {
  engine::run_app([](Harness& h) {
    start(h);
    paint(h, "delivery_view", "rgb(32, 64, 192)");
    paint(h, "admin_view", "rgb(192, 64, 32)");
    const Point spot{int(inner_size(h).width / 2), 300};
    Sightings sights;
    sights.names = {{"delivery", {32, 64, 192}}, {"admin before", {192, 64, 32}}, {"admin after", {32, 160, 64}}};
    press_keys(h, "ctrl+2");
    expect_shown(h, "admin");
    ASSERT_TRUE(h.wait([&] { return sights.look(h, spot, "admin before"); }));
    press_keys(h, "ctrl+1");
    expect_shown(h, "delivery");
    ASSERT_TRUE(h.wait([&] { return sights.look(h, spot, "delivery"); }));
    EXPECT_FALSE(h.backend.view_picture_held("delivery_view")) << "a view on show holds a picture";

    // Hidden, Admin's page changes (it draws nothing while hidden) and will be busy for a
    // moment when it becomes visible again; it counts the keys and presses it gets.
    paint(h, "admin_view", "rgb(32, 160, 64)");
    ASSERT_TRUE(h.eval("admin_view", R"(
      window.__got = { keys: '', downs: 0 };
      addEventListener('keydown', e => { __got.keys += e.key; }, true);
      addEventListener('mousedown', () => { __got.downs++; }, true);
      document.addEventListener('visibilitychange', () => {
        if (document.hidden) return;
        const until = performance.now() + 600;
        while (performance.now() < until) {}
      }, { once: true });
      return true;)"));
    ASSERT_TRUE(h.wait([&] { return h.backend.view_picture_held("admin_view"); }, 20000)) << "no picture was taken";
    const unsigned frames = h.backend.view_picture_frames("admin_view");
    Point o = content_origin(h);
    ASSERT_EQ(h.command("xdotool mousemove " + at({o.x + spot.x, o.y + spot.y})), 0);
    sights.seen = {"delivery"};
    ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+2 key x click 1"), 0);
    EXPECT_TRUE(h.wait([&] { return sights.look(h, spot, "admin after"); })) << sights.order();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(h.eval("admin_view", "await new Promise(r => requestAnimationFrame(() => setTimeout(r))); return true;"));
      sights.look(h, spot, "admin after");
    }
    EXPECT_EQ(sights.order(), "delivery; admin before; admin after; ");
    EXPECT_GT(h.backend.view_picture_frames("admin_view"), frames);
    EXPECT_FALSE(h.backend.view_picture_held("admin_view")) << "the picture outlived the page's drawing";
    EXPECT_TRUE(h.wait_js("admin_view", "__got.keys.includes('x') && __got.downs > 0"))
        << h.eval("admin_view", "return __got;")->dump();

    // Delivery has been hidden since that switch and Admin is hidden now. Shown in an area
    // of another size, a view draws itself; another appearance takes every picture away.
    press_keys(h, "ctrl+3");
    expect_shown(h, "pay");
    ASSERT_TRUE(h.wait([&] {
      return h.backend.view_picture_held("admin_view") && h.backend.view_picture_held("delivery_view");
    }, 20000)) << "no picture was taken";
    resize_to_width(h, int(inner_size(h).width) - 100);
    const unsigned delivery_frames = h.backend.view_picture_frames("delivery_view");
    press_keys(h, "ctrl+1");
    expect_shown(h, "delivery");
    EXPECT_TRUE(h.wait([&] { return sights.look(h, spot, "delivery"); })) << sights.order();
    EXPECT_EQ(h.backend.view_picture_frames("delivery_view"), delivery_frames) << "a picture of another size was drawn";
    EXPECT_FALSE(h.backend.view_picture_held("delivery_view"));
    set_dark(true);
    EXPECT_FALSE(h.backend.view_picture_held("admin_view")) << "a picture outlived a change of appearance";
    set_dark(false);
  });
}

// The hints name the keys that work on this keyboard, in GNOME's notation.
TEST(Shell, KeyHintsNameTheKeysThatWorkHere) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
    auto hints = h.eval("main", R"(
      const tabs = [tabDelivery, tabAdmin, tabPay];
      return { keys: tabs.map(t => t.querySelector('.portal-tab-shortcut').textContent),
               titles: tabs.map(t => t.title), reload: btnReload.title, full: btnFullscreen.title };)");
    ASSERT_TRUE(hints);
    EXPECT_EQ((*hints)["keys"], Json::parse(R"(["Ctrl+1", "Ctrl+2", "Ctrl+3"])"));
    EXPECT_EQ((*hints)["titles"], Json::parse(R"json(["Order Desk & Courier Delivery Slips (Ctrl+1)",
      "Shop Admin, Products & Analytics (Ctrl+2)", "Quick Payment Links & POS (Ctrl+3)"])json"));
    EXPECT_EQ((*hints)["reload"], "Reload Active Portal (Ctrl+R)");
    EXPECT_EQ((*hints)["full"], "Toggle Full Screen (F11 / Ctrl+F)");
  });
}

TEST(Shell, ShortcutsSendTheirCommandsAndKeepOtherKeys) {
  engine::run_app([](Harness& h) {
    start(h);
    // Shown by the title bar only: reload and full screen go to the portal it marks.
    h.eval("main", "setActiveTabUi('pay'); return 0;");
    GdkWindow* gdk = gtk_widget_get_window(h.backend.native_window("main"));
    auto full = [&] { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0; };
    struct Case {
      const char* keys;
      const char* last_key;  // as the page names it when it goes down
      std::vector<std::string> calls;
      bool prevented;
      bool full_after = false;
    };
    const Case cases[] = {
        {"ctrl+shift+r", "R", {}, false},
        {"ctrl+Return", "Enter", {}, false},  // no offer is pending
        {"r", "r", {}, false},
        {"2", "2", {}, false},
        {"ctrl+f", "f", {"toggle_fullscreen {}"}, true, true},
        {"ctrl+shift+f", "F", {"toggle_fullscreen {}"}, true, false},
        {"shift+F11", "F11", {"toggle_fullscreen {}"}, true, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      focus_shell(h);
      h.eval("main", "__probe.calls = []; __probe.prevented = []; return 0;");
      press_keys(h, c.keys);
      std::string key = Json(c.last_key).dump();
      ASSERT_TRUE(h.wait_js("main", "__probe.prevented.some(k => k.split(' ')[0] === " + key + ")"));
      EXPECT_TRUE(h.wait([&] { return full() == c.full_after; }));
      // The page asks for the full-screen state and reports where its clipboard dot lies
      // after each toggle and resize; those calls are not counted here.
      Json calls = *h.eval("main", "return __probe.calls.filter(c => !/^(is_fullscreen|place_status_dot)/.test(c));");
      EXPECT_EQ(calls, Json(c.calls));
      EXPECT_EQ(*h.eval("main", "return __probe.prevented.filter(k => k.split(' ')[0] === " + key + ");"),
                Json::array({std::string(c.last_key) + (c.prevented ? " prevented" : "")}));
    }
    // Control-R and F11 belong to the application menu, which takes them before the page:
    // the page sees neither go down and asks nothing; the menu reloads the portal the host
    // shows, and F11 leaves full screen.
    focus_shell(h);
    h.eval("main", "__probe.calls = []; __probe.prevented = []; return 0;");
    h.eval("delivery_view", "window.__beforeReload = true; return 0;");
    press_keys(h, "ctrl+r F11 x");
    ASSERT_TRUE(h.wait_js("main", "__probe.prevented.includes('x')"));
    EXPECT_TRUE(h.wait([&] { return !full(); }));
    EXPECT_TRUE(h.wait_js("delivery_view", "!window.__beforeReload && document.readyState === 'complete'"));
    EXPECT_EQ(*h.eval("main", "return __probe.prevented.filter(k => k !== 'Control');"), Json::array({"x"}));
    EXPECT_EQ(*h.eval("main", "return __probe.calls.filter(c => !/^(is_fullscreen|place_status_dot)/.test(c));"),
              Json::array());
    // None of them switched the portal.
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
  });
}

// The full-screen button, a double click on the band, and back; the icons and the button's
// title follow the window, and the portals fill what is under the band.
TEST(Shell, FullScreenFromTheButtonAndTheBand) {
  engine::run_app([](Harness& h) {
    start(h);
    GdkWindow* gdk = gtk_widget_get_window(h.backend.native_window("main"));
    auto full = [&] { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0; };
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    auto expect_state = [&](bool on, const char* step) {
      SCOPED_TRACE(step);
      EXPECT_TRUE(h.wait([&] { return full() == on; }));
      int width = on ? screen.width : 1440, height = on ? screen.height : 900;
      EXPECT_TRUE(h.wait([&] { return inner_size(h) == weft::PhysicalSize{std::uint32_t(width), std::uint32_t(height)}; }))
          << inner_size(h).width << "x" << inner_size(h).height;
      EXPECT_TRUE(h.wait([&] {
        auto size = h.app.webview("delivery_view")->size();
        return size && size->width == width && size->height == height - 48;
      }));
      std::string icons = on ? R"(["block","none"])" : R"(["none","block"])";
      EXPECT_TRUE(h.wait_js("main", "JSON.stringify([svgFsCompress.style.display, svgFsExpand.style.display]) === " +
                                        Json(icons).dump()));
      EXPECT_EQ(*h.eval("main", "return btnFullscreen.title;"),
                on ? "Exit Full Screen (F11 / Ctrl+F)" : "Toggle Full Screen (F11 / Ctrl+F)");
    };
    ASSERT_FALSE(full());
    click(h, "#btnFullscreen");
    expect_state(true, "button");
    click(h, "#btnFullscreen");
    expect_state(false, "button again");

    // A double click on an empty stretch of the band.
    Point gap = {content_origin(h).x + 150, content_origin(h).y + 24};
    h.eval("main", "__probe.sent = []; return 0;");
    ASSERT_EQ(h.command("xdotool mousemove " + at(gap) + " click --repeat 2 --delay 80 1"), 0);
    expect_state(true, "double click");
    EXPECT_EQ(*h.eval("main", "return __probe.sent.filter(c => c === 'toggle_fullscreen').length;"), 1);
    // Somewhere else on the band, so that the engine counts a new double click rather than
    // a third and fourth click of the last one.
    gap = {content_origin(h).x + 190, content_origin(h).y + 24};
    ASSERT_EQ(h.command("xdotool mousemove " + at(gap) + " click --repeat 2 --delay 80 1"), 0);
    expect_state(false, "double click again");
  });
}

TEST(Shell, RemembersTheLastTabAcrossLaunches) {
  std::string data = engine::temp_dir("tabs");
  // Each launch stores the value the next launch starts with.
  struct Case {
    const char* stored;  // nullptr: nothing stored
    const char* shown;
  };
  const Case cases[] = {{"admin", "admin"}, {"pay", "pay"}, {"bogus", "delivery"}, {"delivery", "delivery"},
                        {"Pay", "delivery"}, {"", "delivery"},  {nullptr, "delivery"}};
  std::string store = "localStorage.setItem('vl_ecosystem_active_tab', 'admin');";
  engine::run_app(
      [&](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
        h.eval("main", store);
      },
      {.data_dir = data});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.stored ? std::string("stored \"") + c.stored + "\"" : "nothing stored");
    engine::run_app(
        [&](Harness& h) {
          start(h);
          auto stored = h.eval("main", "return localStorage.getItem('vl_ecosystem_active_tab');");
          EXPECT_EQ(*stored, c.stored ? Json(c.stored) : Json());
          if (std::string(c.shown) != "delivery") {
            expect_shown(h, c.shown);
          } else {
            // A timer of the page's own that is due after the controller's has fired.
            auto marked = h.eval("main", "await new Promise(r => setTimeout(r, 600));"
                                         "return [...document.querySelectorAll('.is-active')].map(e => e.id);");
            EXPECT_EQ(*marked, Json::array({"tabDelivery"}));
            expect_shown(h, "delivery");
            EXPECT_EQ(*h.eval("main", "return __probe.sent.filter(c => c === 'switch_portal').length;"), 0);
          }
          if (i + 1 == std::size(cases)) return;
          const char* next = cases[i + 1].stored;
          if (next && std::string(next) == "bogus") {
            // An unknown key marks no tab and is still stored.
            auto ui = h.eval("main", "setActiveTabUi('bogus');"
                                     "return [document.querySelectorAll('.is-active').length,"
                                     "        localStorage.getItem('vl_ecosystem_active_tab')];");
            EXPECT_EQ(*ui, Json::parse(R"([0, "bogus"])"));
          } else if (next) {
            h.eval("main", "localStorage.setItem('vl_ecosystem_active_tab', " + Json(next).dump() + ");");
          } else {
            h.eval("main", "localStorage.removeItem('vl_ecosystem_active_tab');");
          }
        },
        {.data_dir = data});
  }
}

std::string pill_text(Harness& h) {
  auto t = h.eval("main", "return snifferText.textContent + (snifferPill.classList.contains('has-order') ? ' [order]' : '');");
  return t && t->is_string() ? t->get<std::string>() : "";
}

// Copies `text` from another program and waits until a clipboard check of the page has read it.
void copy_and_wait_for_check(Harness& h, const std::string& text) {
  h.eval("main", "__probe.reads = []; return 0;");
  h.set_clipboard(text);
  std::string trimmed = text;  // what the host hands over is the text as copied
  EXPECT_TRUE(h.wait_js("main", "__probe.reads.includes(" + Json(trimmed).dump() + ")")) << text;
}

std::string offer(const std::string& number) { return "📦 " + number + " (Click to Insert Ctrl+↵) [order]"; }

TEST(Shell, ClipboardMonitorOffersOrdersAndHandsThemToTheDeliveryDesk) {
  engine::run_app([](Harness& h) {
    start(h);
    EXPECT_EQ(pill_text(h), "Sniffer Active");
    ASSERT_TRUE(h.wait_js("delivery_view", "window.__standin && Array.isArray(__standin.orders)"));

    // Which texts are orders, and which number the offer shows.
    struct Case {
      const char* copied;
      const char* offered;  // nullptr: not an order
    };
    const Case recognition[] = {
        {"1712345678", nullptr},  // a bare ten-digit number is too short for an order
        {"01712345678", "01712345678"},
        {"Rahim, house 12, Mirpur 10\nbKash 8801812345678, alt 01912345678\n2 x shirt", "8801812345678"},
        {"  +8801512345678 Rina, Uttara  ", "+8801512345678"},
        {"call me 0171234567", nullptr},  // one digit short
    };
    std::string pending;
    for (const Case& c : recognition) {
      SCOPED_TRACE(c.copied);
      copy_and_wait_for_check(h, c.copied);
      if (c.offered) pending = offer(c.offered);
      EXPECT_EQ(pill_text(h), pending.empty() ? "Sniffer Active" : pending);
    }
    // A text that is not an order left the last offer standing; Control-Return inserts it,
    // trimmed, from wherever the delivery desk was.
    const std::string order = "+8801512345678 Rina, Uttara";
    h.eval("main", "switchPortal('admin'); return 0;");
    expect_shown(h, "admin");
    focus_shell(h);
    press_keys(h, "ctrl+Return");
    EXPECT_TRUE(h.wait_js("delivery_view", "__standin.orders[0] === " + Json(order).dump()));
    expect_shown(h, "delivery");
    EXPECT_EQ(pill_text(h), "Sniffer Active");

    // The same text, copied anew, is not offered again; a different order is, and a click
    // on the pill inserts it.
    copy_and_wait_for_check(h, order);
    EXPECT_EQ(pill_text(h), "Sniffer Active");
    const std::string next = "Order 2: Karim 01311223344, Banani";
    copy_and_wait_for_check(h, next);
    EXPECT_EQ(pill_text(h), offer("01311223344"));
    click(h, "#snifferPill");
    EXPECT_TRUE(h.wait_js("delivery_view", "__standin.orders[0] === " + Json(next).dump()));
    EXPECT_EQ(pill_text(h), "Sniffer Active");
    EXPECT_EQ(*h.eval("delivery_view", "return __standin.orders.length;"), 2);
  });
}

// Puts the window away from the screen's edges, so that a move has room in every direction.
void place_window(Harness& h) {
  ASSERT_EQ(h.command("xdotool windowmove --sync " + std::to_string(h.xid()) + " 100 80"), 0);
}

// Whether a menu or another pop-up of the application is on the screen.
bool popup_shown() {
  GList* all = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* l = all; l; l = l->next)
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      shown = true;
  g_list_free(all);
  return shown;
}

TEST(Shell, PressesOnControlsNeverMoveTheWindowNorToggleFullScreen) {
  engine::run_app([](Harness& h) {
    start(h);
    place_window(h);
    GdkWindow* gdk = gtk_widget_get_window(h.backend.native_window("main"));

    auto press_and_pull = [&](Point from, int button, int dx, int dy) {
      std::string b = std::to_string(button);
      ASSERT_EQ(h.command("xdotool mousemove " + at(from) + " mousedown " + b + " mousemove " +
                          at({from.x + dx / 2, from.y + dy / 2}) + " mousemove " + at({from.x + dx, from.y + dy}) +
                          " mouseup " + b),
                0);
    };

    const char* controls[] = {"#tabAdmin", "#tabDelivery", "#snifferPill", "#btnReload", "#btnFullscreen", "#btnExternal"};
    for (const char* control : controls) {
      SCOPED_TRACE(control);
      Point before = frame_position(h);
      h.eval("main", "__probe.ups = []; __probe.sent = []; return 0;");
      press_and_pull(on_screen(h, control), 1, 60, 40);
      // The release reached the page: no move took the pointer away from it.
      EXPECT_TRUE(h.wait_js("main", "__probe.ups.length === 1"));
      EXPECT_TRUE(same(frame_position(h), before));
      // A double click is no full-screen request either (the full-screen button's own
      // clicks are, and have a test of their own).
      if (std::string(control) != "#btnFullscreen") {
        ASSERT_EQ(h.command("xdotool mousemove " + at(on_screen(h, control)) + " click --repeat 2 --delay 80 1"), 0);
        EXPECT_TRUE(h.wait_js("main", "__probe.ups.length === 3"));
      }
      EXPECT_EQ(*h.eval("main", "return __probe.sent.filter(c => /drag|fullscreen/.test(c));"), Json::array());
      EXPECT_FALSE(gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED));
      EXPECT_TRUE(same(frame_position(h), before));
    }

    // An empty stretch of the band: the primary button there does move the window, which
    // shows that a move would be seen. The pointer moves on in small steps once the window
    // has taken the press, until the window follows it.
    Point gap = {content_origin(h).x + 150, content_origin(h).y + 24};
    Point before = frame_position(h);
    h.eval("main", "__probe.drags = []; return 0;");
    ASSERT_EQ(h.command("xdotool mousemove " + at(gap) + " mousedown 1"), 0);
    ASSERT_TRUE(h.wait_js("main", "__probe.drags.length === 1"));
    EXPECT_EQ(*h.eval("main", "return __probe.drags[0];"), true);
    for (int step = 0; step < 40 && same(frame_position(h), before); ++step) {
      ASSERT_EQ(h.command("xdotool mousemove_relative 3 2"), 0);
      h.wait([&] { return !same(frame_position(h), before); }, 250);
    }
    ASSERT_EQ(h.command("xdotool mouseup 1"), 0);
    EXPECT_FALSE(same(frame_position(h), before));

    // The secondary button never does, and opens no browser menu on the band.
    gap = {content_origin(h).x + 150, content_origin(h).y + 24};
    before = frame_position(h);
    h.eval("main", "__probe.downs = 0; __probe.menus = 0; __probe.sent = []; return 0;");
    press_and_pull(gap, 3, 40, 30);
    EXPECT_TRUE(h.wait_js("main", "__probe.downs === 1 && __probe.menus === 1"));
    // The engine asks for its menu before it answers this evaluation.
    h.eval("main", "return 0;");
    EXPECT_FALSE(popup_shown());
    EXPECT_TRUE(same(frame_position(h), before));
    EXPECT_EQ(*h.eval("main", "return __probe.sent.filter(c => /drag|fullscreen/.test(c));"), Json::array());
  });
}

TEST(Shell, NoTextIsSelectedAndThePageNeverScrolls) {
  engine::run_app([](Harness& h) {
    start(h);
    focus_shell(h);
    // A triple click on a tab label and on the pill, and Select All.
    for (const char* target : {".portal-tab-label", "#snifferText"}) {
      ASSERT_EQ(h.command("xdotool mousemove " + at(on_screen(h, target)) + " click --repeat 3 --delay 60 1"), 0);
      focus_shell(h);
    }
    h.eval("main", "__probe.keys = []; return 0;");
    press_keys(h, "ctrl+a");
    EXPECT_TRUE(h.wait_js("main", "__probe.keys.includes('a')"));
    EXPECT_EQ(*h.eval("main", "return getSelection().toString();"), "");
    EXPECT_EQ(*h.eval("main", "return document.execCommand('selectAll'), getSelection().toString();"), "");

    // Wheel and keys that scroll a page.
    ASSERT_EQ(h.command("xdotool mousemove " + at(on_screen(h, "#snifferPill")) + " click --repeat 4 5 click --repeat 4 7"), 0);
    EXPECT_TRUE(h.wait_js("main", "__probe.wheels >= 8"));
    press_keys(h, "End Page_Down space Right");
    EXPECT_TRUE(h.wait_js("main", "__probe.keys.includes('ArrowRight')"));
    EXPECT_EQ(*h.eval("main", "return [scrollX, scrollY, document.scrollingElement.scrollTop];"), Json::parse("[0,0,0]"));
  });
}

// ---- the band as the window's own title bar

// Presses the primary button at `from` and pulls the pointer `dx` pixels sideways, in
// steps, until the window has followed by exactly that much or `moves` is false; then lets
// go. The window manager takes over a move some time after it was asked for, so the
// pointer goes on moving until the window shows it has.
void pull(Harness& h, Point from, int dx, bool moves) {
  Point before = frame_position(h);
  ASSERT_EQ(h.command("xdotool mousemove " + at(from) + " mousedown 1 mousemove " + at({from.x + dx / 6, from.y}) +
                      " mousemove " + at({from.x + dx, from.y})),
            0);
  auto followed = [&] { return frame_position(h).x == before.x + dx; };
  for (int step = 0; moves && step < 40 && !followed(); ++step) {
    ASSERT_EQ(h.command("xdotool mousemove " + at({from.x + dx + (step % 2 ? 1 : -1), from.y}) + " mousemove " +
                        at({from.x + dx, from.y})),
              0);
    h.wait(followed, 250);
  }
  ASSERT_EQ(h.command("xdotool mouseup 1"), 0);
}

// Takes the pointer out of the window and waits until no tooltip (nor any other pop-up) is
// on show. A rest on a tab or a button leaves its tooltip just below the pointer, in a
// window of its own, and a press there would go to the tooltip, never to the page.
void clear_tooltips(Harness& h) {
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  ASSERT_EQ(h.command("xdotool mousemove " + at({screen.x + screen.width - 1, screen.y + screen.height - 1})), 0);
  ASSERT_TRUE(h.wait([] { return !popup_shown(); }));
}

// Keeps the shell page out of moving the window: no element carries the drag marker and
// the title bar's own press handler never hears of a press. What moves the window is then
// the window alone.
void silence_page_drags(Harness& h) {
  h.eval("main", R"(
    document.querySelectorAll('[data-weft-drag]').forEach(e => e.removeAttribute('data-weft-drag'));
    document.addEventListener('mousedown', e => e.stopPropagation(), true);
    return 0;)");
}

// Pulls at points of the band's zones, 72 pixels each: the window moves where its own zones
// say so, whatever the page does, and a click at each point still reaches the page.
TEST(Shell, TheBandMovesTheWindowByItsOwnZonesAndClicksStillReachThePage) {
  engine::run_app([](Harness& h) {
    start(h);
    silence_page_drags(h);
    place_window(h);
    struct Case {
      int width;
      int x;
      bool moves;
      const char* tab = nullptr;  // the tab a click here switches to
    };
    const Case cases[] = {
        {1440, 77, false},  {1440, 78, true},   {1440, 495, false}, {1440, 720, false, "admin"},
        {1440, 946, true},  {1440, 1180, false}, {1440, 1431, true},
        {900, 224, true},   {900, 225, false},  {900, 450, false, "admin"}, {900, 676, true},
        {900, 695, false},  {900, 891, true},
    };
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    // Pulls high in the band and clicks low in it, at the same x: two presses at one point
    // in quick succession would make a double click, and a double click on the band
    // rightly toggles full screen.
    const int pull_y = 14, click_y = 34;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + " wide, x " + std::to_string(c.x));
      if (int(inner_size(h).width) != c.width) resize_to_width(h, c.width);
      Point o = content_origin(h);
      Point p{o.x + c.x, o.y + pull_y};
      // Towards the middle of the screen, so that the window has room to follow.
      int dx = frame_position(h).x + c.width / 2 > screen.width / 2 ? -72 : 72;
      Point before = frame_position(h);
      h.eval("main", "__probe.ups = []; return 0;");
      clear_tooltips(h);
      pull(h, p, dx, c.moves);
      if (c.moves) {
        EXPECT_EQ(frame_position(h).x, before.x + dx);
        EXPECT_EQ(frame_position(h).y, before.y);
      } else {
        // The release reached the page: the window manager took no move over.
        EXPECT_TRUE(h.wait_js("main", "__probe.ups.length === 1"));
        EXPECT_TRUE(same(frame_position(h), before));
      }
      // A click at the same point; on a tab, from another portal.
      if (c.tab) {
        h.eval("main", "switchPortal('delivery'); return 0;");
        expect_shown(h, "delivery");
      }
      o = content_origin(h);
      p = {o.x + c.x, o.y + click_y};
      h.eval("main", "__probe.ups = []; return 0;");
      clear_tooltips(h);
      ASSERT_EQ(h.command("xdotool mousemove " + at(p) + " click 1"), 0);
      EXPECT_TRUE(h.wait_js("main", "__probe.ups.length === 1"));
      if (c.tab) expect_shown(h, c.tab);
      // Neither the pull nor the click changed the window's state: no double click made
      // it full screen, no window button maximised it.
      ASSERT_FALSE(gdk_window_get_state(gtk_widget_get_window(h.backend.native_window("main"))) &
                   (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED));
    }
    // None of it was the page's doing, and no press made a double click.
    EXPECT_EQ(*h.eval("main", "return __probe.sent.filter(c => /drag|toggle_fullscreen/.test(c));"), Json::array());
  });
}

TEST(Shell, TheBandMovesTheWindowWhileThePagesProcessIsStopped) {
  engine::run_app([](Harness& h) {
    start(h);
    place_window(h);
    std::vector<pid_t> pids = engine::web_processes();
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids) ASSERT_EQ(kill(pid, SIGSTOP), 0);
    // The left gap: the page could not ask for this move if it wanted to.
    Point o = content_origin(h);
    Point before = frame_position(h);
    pull(h, {o.x + 150, o.y + 24}, 72, true);
    EXPECT_EQ(frame_position(h).x, before.x + 72);
    for (pid_t pid : pids) ASSERT_EQ(kill(pid, SIGCONT), 0);

    // Going on, the page works as before: a tab click switches the portal.
    ASSERT_TRUE(h.wait_js("main", "document.readyState === 'complete'"));
    click(h, "#tabPay");
    expect_shown(h, "pay");
  });
}

TEST(Shell, AHiddenPortalCannotTakeOverASelectionDragInTheVisibleOne) {
  engine::run_app([](Harness& h) {
    start(h);
    place_window(h);
    // A hostile page behind the tabs asks to move the window every 10 ms.
    h.eval("admin_view", R"(
      window.__asked = { moved: 0, refused: 0 };
      setInterval(() => __WEFT__.invoke('window.start_drag').then(() => __asked.moved++, () => __asked.refused++), 10);
      return 0;)");
    ASSERT_TRUE(h.wait_js("admin_view", "__asked.refused > 5"));
    h.eval("delivery_view", R"(
      window.__released = 0;
      addEventListener('mouseup', () => __released++, true);
      getSelection().removeAllRanges();
      return 0;)");
    // From the start of a sentence of the delivery page, across it.
    auto box = h.eval("delivery_view", R"(
      const r = document.getElementById('received-empty').getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];)");
    ASSERT_TRUE(box && box->is_array());
    Point o = content_origin(h);
    Point from{o.x + int((*box)[0].get<double>()) + 2, o.y + 48 + int((*box)[1].get<double>() + (*box)[3].get<double>() / 2)};
    Point before = frame_position(h);
    std::string moves = "mousemove " + at(from) + " mousedown 1";
    for (int step = 1; step <= 8; ++step) moves += " mousemove " + at({from.x + step * 30, from.y}) + " sleep 0.05";
    ASSERT_EQ(h.command("xdotool " + moves + " mouseup 1"), 0);
    // The release reached the page, so no move took the pointer away from it.
    EXPECT_TRUE(h.wait_js("delivery_view", "__released === 1"));
    EXPECT_TRUE(same(frame_position(h), before));
    EXPECT_GT(h.eval("delivery_view", "return getSelection().toString().length;")->get<int>(), 20);
    EXPECT_EQ(*h.eval("admin_view", "return __asked.moved;"), 0);
  });
}

// The rate is read as counts over a window of fifteen seconds by the page's own clock, with
// bands wide enough that a loaded machine stays inside them (it delays a timer by tens of
// milliseconds, not by seconds) while each fault falls outside: a check every 3 s starts five
// reads in any fifteen seconds (four to six as timers drift or a read started just before
// the window lands in it), where a stopped check starts none, one every 6 s at most three and
// one every second fifteen. A timer of 50 ms beside the check shows whether the engine
// throttles the page at all: it holds a hidden page's timers to about one a second (21 ticks
// in the window with the throttling turned on) where the page's own rate gives three hundred;
// the floor of sixty lies far from both, and a loaded machine would have to hold each tick
// back by more than 200 ms on average to fall under it. (A 3-second check, being whole
// seconds itself, would not show throttling for minutes.) The window takes fifteen seconds
// because the rate to prove is one every three.
TEST(Shell, TheClipboardCheckKeepsItsRateWhileTheWindowIsMinimised) {
  engine::run_app([](Harness& h) {
    start(h);
    GtkWidget* window = h.backend.native_window("main");
    GdkWindow* gdk = gtk_widget_get_window(window);
    gtk_window_iconify(GTK_WINDOW(window));
    ASSERT_TRUE(h.wait([&] { return gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED; }));
    ASSERT_TRUE(h.wait_js("main", "document.visibilityState === 'hidden'"));
    h.eval("main", "window.__from = performance.now(); window.__ticks = [];"
                   "setInterval(() => __ticks.push(performance.now() - __from), 50); return 0;");
    ASSERT_TRUE(h.wait_js("main", "performance.now() - __from >= 15000", 60000));
    // Every read started in the window is answered by the host.
    EXPECT_TRUE(h.wait_js("main", R"(
        __probe.readAt.filter(t => t > __from).length >= __probe.readSentAt.filter(t => t > __from).length)"));
    auto counts = h.eval("main", R"(
      const within = t => t > __from && t <= __from + 15000;
      return { reads: __probe.readSentAt.filter(within).length,
               ticks: __ticks.filter(t => t <= 15000).length };)");
    ASSERT_TRUE(counts);
    const int reads = (*counts)["reads"].get<int>(), ticks = (*counts)["ticks"].get<int>();
    EXPECT_GE(reads, 4) << "clipboard reads started in 15 s";
    EXPECT_LE(reads, 6) << "clipboard reads started in 15 s";
    EXPECT_GE(ticks, 60) << "ticks of a 50 ms timer in 15 s";
    gtk_window_deiconify(GTK_WINDOW(window));
    EXPECT_TRUE(h.wait([&] { return !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED); }));
  });
}

// Share of strongly coloured pixels in a part of the window.
double colourful_share(Harness& h, Rect r) {
  Point o = content_origin(h);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), o.x + int(r.x), o.y + int(r.y),
                                               std::max(1, int(r.width)), std::max(1, int(r.height)));
  if (!shot) return 0;
  int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot), warm = 0, all = 0;
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x, ++all) {
      const guchar* p = px + y * stride + x * n;
      // The parcel is brown cardboard; the pill's own text and background are green.
      if (p[0] > 120 && p[0] - p[2] > 50 && p[0] > p[1]) ++warm;
    }
  g_object_unref(shot);
  return all ? double(warm) / all : 0;
}

TEST(Shell, SymbolsAndEmojiDrawAsGlyphsNotBoxes) {
  engine::run_app([](Harness& h) {
    start(h);
    // Each character against one that no font has: a missing glyph draws the same box.
    auto missing = h.eval("main", R"(
      const draw = ch => {
        const c = document.createElement('canvas'); c.width = 40; c.height = 40;
        const g = c.getContext('2d');
        g.font = '24px ' + getComputedStyle(document.body).fontFamily;
        g.fillText(ch, 4, 30);
        return c.toDataURL();
      };
      const none = draw('\u{10FFFD}');
      return ['📦', '⌘', '↵', '⌃'].filter(ch => draw(ch) === none);
    )");
    EXPECT_EQ(*missing, Json::array());

    h.set_clipboard("Order: Sumi 01712345678, Gulshan 2");
    ASSERT_TRUE(h.wait_js("main", "snifferPill.classList.contains('has-order')"));
    auto box = h.eval("main", R"(
      const range = document.createRange();
      range.setStart(snifferText.firstChild, 0); range.setEnd(snifferText.firstChild, 2);
      const r = range.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    )");
    ASSERT_TRUE(box);
    Rect parcel{(*box)[0].get<double>(), (*box)[1].get<double>(), (*box)[2].get<double>(), (*box)[3].get<double>()};
    EXPECT_GT(parcel.width, 6);
    EXPECT_TRUE(h.wait([&] { return colourful_share(h, parcel) > 0.05; })) << colourful_share(h, parcel);
  });
}

}  // namespace
