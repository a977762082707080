// The host's start-up, setup and layout against the in-memory backend.
#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>

#include "velmora/embedded.h"
#include "velmora/host.h"
#include "weft/testing/backend.h"

namespace {

using weft::testing::TestBackend;
using weft::testing::TestWindow;

velmora::LaunchOptions test_options() {
  velmora::LaunchOptions options;
  options.portals = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test",
                     "https://pay.velmora.test"};
  return options;
}

struct RunResult {
  int status = -1;
  std::string err;
};

RunResult run_app(TestBackend& backend, velmora::LaunchOptions options = test_options()) {
  std::ostringstream err;
  RunResult r;
  r.status = velmora::run(backend, options, err);
  r.err = err.str();
  return r;
}

// ---- geometry

struct GeometryCase {
  const char* name;
  std::optional<double> scale;
  std::optional<weft::PhysicalSize> size;
  std::string expected_size;  // for every portal view, at 0,48
};

class SetupGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(SetupGeometry, PlacesEveryPortalViewUnderTheBand) {
  const GeometryCase& c = GetParam();
  TestBackend backend;
  backend.on_window_created = [&](TestWindow& w) {
    w.scale = c.scale;
    w.size = c.size;
  };
  ASSERT_EQ(run_app(backend).status, 0);
  std::vector<std::string> adds = backend.ops("add");
  ASSERT_EQ(adds.size(), 3u);
  const char* labels[] = {"delivery_view", "admin_view", "pay_view"};
  const char* origins[] = {"https://delivery.velmora.test", "https://admin.velmora.test", "https://pay.velmora.test"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(adds[i], std::string(labels[i]) + " " + origins[i] + " at 0,48 size " + c.expected_size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupGeometry,
    testing::Values(GeometryCase{"retina", 2.0, weft::PhysicalSize{2880, 1800}, "1440x852"},
                    GeometryCase{"size_unreadable_uses_2880x1840", 2.0, std::nullopt, "1440x872"},
                    GeometryCase{"scale_unreadable_uses_1", std::nullopt, weft::PhysicalSize{1000, 700}, "1000x652"},
                    GeometryCase{"low_window_keeps_100", 1.0, weft::PhysicalSize{1000, 120}, "1000x100"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LayoutCase {
  const char* name;
  std::optional<double> scale;
  std::optional<weft::PhysicalSize> size;
  std::vector<std::string> expected;
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, ResizeLaysOutEveryViewInOrder) {
  const LayoutCase& c = GetParam();
  TestBackend backend;
  backend.drive = [&](weft::App&, TestBackend& b) {
    TestWindow* w = b.test_window("main");
    w->scale = c.scale;
    w->size = c.size;
    b.clear_log();
    w->fire({weft::WindowEventKind::resized});
  };
  ASSERT_EQ(run_app(backend).status, 0);
  EXPECT_EQ(backend.log, c.expected);
}

std::vector<std::string> layout_ops(const std::string& size) {
  std::vector<std::string> out;
  for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
    out.push_back(std::string("size ") + label + " " + size);
    out.push_back(std::string("position ") + label + " 0,48");
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    testing::Values(LayoutCase{"logical_1000x700", 1.0, weft::PhysicalSize{1000, 700}, layout_ops("1000x652")},
                    LayoutCase{"same_at_scale_2", 2.0, weft::PhysicalSize{2000, 1400}, layout_ops("1000x652")},
                    LayoutCase{"low_window", 1.0, weft::PhysicalSize{1000, 120}, layout_ops("1000x100")},
                    LayoutCase{"scale_unreadable", std::nullopt, weft::PhysicalSize{1000, 700},
                               layout_ops("1000x652")},
                    LayoutCase{"size_unreadable_changes_nothing", 1.0, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Layout, FollowsOnlyResizeAndScaleChanges) {
  TestBackend backend;
  std::vector<std::pair<weft::WindowEventKind, bool>> events = {
      {weft::WindowEventKind::moved, false},         {weft::WindowEventKind::focus_changed, false},
      {weft::WindowEventKind::theme_changed, false}, {weft::WindowEventKind::close_requested, false},
      {weft::WindowEventKind::drag_drop, false},     {weft::WindowEventKind::scale_factor_changed, true},
      {weft::WindowEventKind::resized, true},
  };
  backend.drive = [&](weft::App&, TestBackend& b) {
    for (auto [kind, lays_out] : events) {
      b.clear_log();
      b.test_window("main")->fire({kind});
      EXPECT_EQ(b.ops("size").size(), lays_out ? 3u : 0u) << int(kind);
    }
  };
  ASSERT_EQ(run_app(backend).status, 0);
}

TEST(Layout, SkipsAMissingViewAndGoesOnAfterFailures) {
  TestBackend backend;
  backend.drive = [&](weft::App& app, TestBackend& b) {
    b.test_window("main")->size = weft::PhysicalSize{1000, 700};
    b.remove_webview("admin_view");
    b.test_webview("delivery_view")->failing = {"size"};
    b.clear_log();
    velmora::resize_subviews(app);
  };
  ASSERT_EQ(run_app(backend).status, 0);
  EXPECT_EQ(backend.log, (std::vector<std::string>{"size delivery_view 1000x652 (failed)", "position delivery_view 0,48",
                                                   "size pay_view 1000x652", "position pay_view 0,48"}));
}

// ---- setup

TEST(Setup, CreatesDeliveryAdminPayThenHidesAdminAndPayAndShowsDelivery) {
  TestBackend backend;
  ASSERT_EQ(run_app(backend).status, 0);
  std::vector<std::string> visibility;
  for (const std::string& line : backend.log)
    if (line.rfind("add ", 0) == 0 || line.rfind("show ", 0) == 0 || line.rfind("hide ", 0) == 0)
      visibility.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  EXPECT_EQ(visibility, (std::vector<std::string>{"add delivery_view", "add admin_view", "add pay_view",
                                                  "hide admin_view", "hide pay_view", "show delivery_view"}));
  EXPECT_TRUE(backend.ops("evaluate").empty()) << "setup evaluates no script";
  EXPECT_TRUE(backend.ops("focus").empty()) << "setup focuses no view";
  EXPECT_EQ(backend.test_window("main")->hook_count(), 1u);
}

TEST(Setup, EachPortalViewCarriesTheInitScriptForItsTopFrameAndResizesWithTheWindow) {
  TestBackend backend;
  ASSERT_EQ(run_app(backend).status, 0);
  std::string script;
  for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
    const weft::WebViewOptions& options = backend.test_webview(label)->options();
    EXPECT_FALSE(options.init_script.empty());
    if (script.empty()) script = options.init_script;
    EXPECT_EQ(options.init_script, script) << "the same script goes to all three views";
    EXPECT_TRUE(options.resize_with_window);
  }
}

TEST(Setup, EachNavigationHookPassesItsOwnLabel) {
  // Each view's hook allows its own portal's host and nothing else, which shows which
  // label it passes.
  const std::pair<const char*, const char*> own[] = {{"delivery_view", "https://delivery.velmora.test/orders"},
                                                     {"admin_view", "https://admin.velmora.test/products"},
                                                     {"pay_view", "https://pay.velmora.test/links"}};
  TestBackend backend;
  backend.drive = [&](weft::App&, TestBackend& b) {
    for (auto [label, url] : own) {
      for (auto [other_label, other_url] : own) {
        auto decision = b.test_webview(label)->navigate(other_url);
        EXPECT_EQ(decision == weft::NavigationDecision::allow, std::string(label) == other_label)
            << label << " -> " << other_url;
      }
    }
  };
  ASSERT_EQ(run_app(backend).status, 0);
}

TEST(Startup, ActivePortalHoldsDeliveryAtEveryStart) {
  for (int start = 0; start < 2; ++start) {
    TestBackend backend;
    std::string key;
    backend.drive = [&](weft::App& app, TestBackend&) {
      key = app.state<velmora::ActivePortal>()->get();
      app.state<velmora::ActivePortal>()->set("pay");
    };
    ASSERT_EQ(run_app(backend).status, 0);
    EXPECT_EQ(key, "delivery");
  }
}

// Step by step from the views on: the native title bar, the window-event hook, the
// application menu, the tray icon, and last the menu's handler.
TEST(Setup, MakesTheBandANativeTitleBarThenHooksTheWindowThenInstallsTheMenus) {
  TestBackend backend;
  std::size_t handlers = 0;
  backend.drive = [&](weft::App& app, TestBackend&) { handlers = app.menu_handler_count(); };
  ASSERT_EQ(run_app(backend).status, 0);
  std::vector<std::string> steps;
  for (const std::string& line : backend.log)
    for (const char* step : {"show ", "drag_zones ", "on_event ", "menu set", "tray create"})
      if (line.rfind(step, 0) == 0) steps.push_back(line);
  EXPECT_EQ(steps, (std::vector<std::string>{"show delivery_view", "drag_zones main", "on_event main", "menu set",
                                             "tray create"}));
  // Only the tray's own handler was there when the tray was made; the menu's came after.
  EXPECT_EQ(backend.handlers_before_tray, 0u);
  EXPECT_EQ(handlers, 2u);

  // What the window applies is the band's zone decision.
  const weft::DragZones& zones = backend.test_window("main")->drag_zones();
  ASSERT_TRUE(zones);
  EXPECT_TRUE(zones({150, 24, 1440, 900}));
  EXPECT_FALSE(zones({720, 24, 1440, 900}));
  EXPECT_FALSE(zones({150, 100, 1440, 900}));
}

// The step takes the window the platform gives it, which may be none. Given none, it changes
// nothing anywhere (no window's zones, nothing asked of the platform), and the window that
// is there keeps the band's zones.
TEST(Setup, TheNativeTitleBarStepLeavesANullWindowAlone) {
  TestBackend backend;
  bool drove = false;
  backend.drive = [&](weft::App&, TestBackend& b) {
    drove = true;
    b.clear_log();
    velmora::enable_macos_fullscreen(nullptr);
    EXPECT_EQ(b.log, std::vector<std::string>{});
    const weft::DragZones& zones = b.test_window("main")->drag_zones();
    ASSERT_TRUE(zones);
    EXPECT_TRUE(zones({150, 24, 1440, 900}));
    EXPECT_FALSE(zones({720, 24, 1440, 900}));
  };
  ASSERT_EQ(run_app(backend).status, 0);
  EXPECT_TRUE(drove);
}

// ---- the title bar band's zones

TEST(TitleBand, PressesMoveTheWindowInTheGapsAndAtTheRightEdgeOnly) {
  struct Case {
    double x, y, width, height;
    bool moves;
    const char* zone;
  };
  const Case cases[] = {
      // 1440 wide, centre 720: moves for 78 <= x < 495, 945 < x < 1180 and x > 1430.
      {0, 24, 1440, 900, false, "traffic lights"},
      {77.9, 24, 1440, 900, false, "traffic lights"},
      {78, 24, 1440, 900, true, "left gap"},
      {494.9, 24, 1440, 900, true, "left gap"},
      {495, 24, 1440, 900, false, "tab control"},
      {720, 24, 1440, 900, false, "tab control"},
      {945, 24, 1440, 900, false, "tab control"},
      {945.1, 24, 1440, 900, true, "right gap"},
      {1179.9, 24, 1440, 900, true, "right gap"},
      {1180, 24, 1440, 900, false, "action buttons"},
      {1430, 24, 1440, 900, false, "action buttons"},
      {1430.1, 24, 1440, 900, true, "right edge strip"},
      {1440, 24, 1440, 900, true, "right edge strip"},
      // 900 wide, centre 450: the left gap is 78 <= x < 225; the right gap keeps its least
      // width, 675 < x < 695, although the action buttons start at 640.
      {78, 24, 900, 600, true, "left gap"},
      {224.9, 24, 900, 600, true, "left gap"},
      {225, 24, 900, 600, false, "tab control"},
      {675, 24, 900, 600, false, "tab control"},
      {675.1, 24, 900, 600, true, "right gap"},
      {694.9, 24, 900, 600, true, "right gap"},
      {695, 24, 900, 600, false, "action buttons"},
      {890, 24, 900, 600, false, "action buttons"},
      {890.1, 24, 900, 600, true, "right edge strip"},
      // The band is the 48 rows above the portal views: row 47 is its last, row 48 is the
      // portal's top row and belongs to the page under it.
      {150, 0, 1440, 900, true, "top edge"},
      {150, 47.9, 1440, 900, true, "last row of the band"},
      {150, 48, 1440, 900, false, "the portal's top row"},
      {150, 49, 1440, 900, false, "under the band"},
      {1435, 49, 1440, 900, false, "under the right edge strip"},
      // Outside the content: the window's frame and resize borders.
      {150, -1, 1440, 900, false, "above the content"},
      {-1, 24, 1440, 900, false, "left of the content"},
      {1441, 24, 1440, 900, false, "right of the content"},
      // A window narrower than the traffic-light zone: its right edge strip still moves it.
      {65, 24, 70, 600, true, "right edge strip of a tiny window"},
      {40, 24, 70, 600, false, "traffic lights of a tiny window"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmora::band_press_moves_window(c.x, c.y, c.width, c.height), c.moves)
        << c.zone << ": x " << c.x << ", y " << c.y << " in " << c.width << " x " << c.height;
}

// Only a band that shows what every start shows may be pictured for the next start; and
// any clipboard text the page may offer as an order keeps the picture from being taken.
TEST(TitleBand, IsPicturedOnlyAsAtStart) {
  struct Case {
    velmora::BandLook look;
    bool as_at_start;
    const char* what;
  };
  const Case cases[] = {
      {{"delivery"}, true, "the start portal, nothing else"},
      {{"admin"}, false, "another portal's tab active"},
      {{"delivery", true}, false, "a count or a mark on a tab"},
      {{"delivery", false, true}, false, "an order may be on offer"},
      {{"delivery", false, false, true}, false, "full screen"},
      {{"delivery", false, false, false, false}, false, "another title"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmora::band_as_at_start(c.look), c.as_at_start) << c.what;

  struct Text {
    const char* text;
    bool may_offer;
  };
  const Text texts[] = {
      {"", false},
      {"hello", false},
      {"order 01712345678 for Rahim", true},
      {"+8801912345678", true},
      {"123456789", false},
      {"12345 67890", false},
      {"1234567890", true},
  };
  for (const Text& t : texts) EXPECT_EQ(velmora::may_offer_order(t.text), t.may_offer) << t.text;
}

// ---- fatal start-up failures

struct FatalCase {
  const char* name;
  std::function<void(TestBackend&, velmora::LaunchOptions&)> arrange;
  const char* names;  // a word the report names
};

class Fatal : public testing::TestWithParam<FatalCase> {};

TEST_P(Fatal, EndsWithStatus101AndTheReport) {
  TestBackend backend;
  velmora::LaunchOptions options = test_options();
  GetParam().arrange(backend, options);
  bool drove = false;
  backend.drive = [&](weft::App&, TestBackend&) { drove = true; };
  RunResult r = run_app(backend, options);
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("error while running Velmora application: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(GetParam().names), std::string::npos) << r.err;
  EXPECT_FALSE(drove) << "no event is dispatched after a failed start";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fatal,
    testing::Values(
        FatalCase{"portal_view_cannot_be_added",
                  [](TestBackend& b, velmora::LaunchOptions&) {
                    b.on_window_created = [](TestWindow& w) { w.fail_add_child = "admin_view"; };
                  },
                  "admin_view"},
        FatalCase{"origin_does_not_parse",
                  [](TestBackend&, velmora::LaunchOptions& o) { o.portals.pay = "https://pay.velmora.test:99999"; },
                  "pay.velmora.test"},
        FatalCase{"no_window_main",
                  [](TestBackend& b, velmora::LaunchOptions&) { b.create_windows = false; },
                  "main"},
        FatalCase{"menu_cannot_be_installed", [](TestBackend& b, velmora::LaunchOptions&) { b.fail_menu = true; },
                  "menu"},
        FatalCase{"tray_cannot_be_created", [](TestBackend& b, velmora::LaunchOptions&) { b.fail_tray = true; },
                  "tray"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fatal, AFailedAddStopsTheSetupThere) {
  TestBackend backend;
  backend.on_window_created = [](TestWindow& w) { w.fail_add_child = "admin_view"; };
  ASSERT_EQ(run_app(backend).status, 101);
  EXPECT_EQ(backend.ops("add").size(), 2u);
  EXPECT_TRUE(backend.ops("hide").empty());
  EXPECT_TRUE(backend.ops("show").empty());
}

}  // namespace

namespace {

// The About panel takes the name and the version from the bundle information, the page
// bridge and the command line from the identity: they say the same, and the panel shows one
// version with no build number after it.
TEST(Configuration, TheBundleInformationSaysWhatTheIdentitySays) {
  weft::AppConfig config = velmora::build_config(test_options());
  EXPECT_EQ(weft::bundle_value(config.bundle_info, "CFBundleName"), config.identity.product_name);
  EXPECT_EQ(weft::bundle_value(config.bundle_info, "CFBundleShortVersionString"), config.identity.version);
  EXPECT_EQ(weft::bundle_value(config.bundle_info, "CFBundleVersion"), config.identity.version);
}

// Each embedded file is whole and of its kind (a build step that embeds nothing, or the wrong
// file, shows here), and the window's icon is the shell's favicon at 32 x 32.
TEST(Configuration, TheEmbeddedFilesAreWholeAndTheWindowIconIsTheFavicon) {
  weft::AppConfig config = velmora::build_config(test_options());
  const std::string png_signature = "\x89PNG\r\n\x1a\n";
  auto is_png = [&](std::span<const std::uint8_t> bytes) {
    return bytes.size() > 24 && std::equal(png_signature.begin(), png_signature.end(), bytes.begin(),
                                           [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
  };
  auto be32 = [](std::span<const std::uint8_t> bytes, std::size_t at) {
    return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
  };
  const weft::Asset* favicon = nullptr;
  for (const weft::Asset& asset : config.assets) {
    const std::string_view path = asset.path;
    if (path.ends_with(".png")) {
      EXPECT_TRUE(is_png(asset.bytes)) << path;
    } else {
      EXPECT_FALSE(asset.bytes.empty()) << path;
    }
    if (path == "/favicon.png") favicon = &asset;
  }
  // The shell page and what it loads are served by their own paths, not by the fallback to
  // the page.
  for (std::string_view path : {"/index.html", "/main.js", "/style.css"}) {
    const weft::Asset* served = weft::resolve_asset(config.assets, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, path);
  }
  ASSERT_TRUE(favicon);
  ASSERT_TRUE(is_png(config.window_icon_png));
  EXPECT_TRUE(std::equal(config.window_icon_png.begin(), config.window_icon_png.end(), favicon->bytes.begin(),
                         favicon->bytes.end()));
  EXPECT_EQ(be32(config.window_icon_png, 16), 32);
  EXPECT_EQ(be32(config.window_icon_png, 20), 32);
  EXPECT_TRUE(is_png(config.app_icon_png));
}

// The demo runs beside the product as a program of its own: every name the desktop keys
// on (the application id, and with it the folders, the single-instance name and the window
// class) differs, and what the user sees says it is the demo.
TEST(Configuration, TheDemoHasAnIdentityOfItsOwn) {
  velmora::LaunchOptions options = test_options();
  options.edition = velmora::Edition::demo;
  weft::AppConfig demo = velmora::build_config(options);
  weft::AppConfig product = velmora::build_config(test_options());
  EXPECT_EQ(demo.identity.identifier, "com.velmora.ecosystem.Demo");
  EXPECT_EQ(demo.identity.product_name, "Velmora Demo");
  EXPECT_EQ(demo.windows.at(0).title, "Velmora Ecosystem Workstation (Demo)");
  EXPECT_EQ(demo.identity.version, product.identity.version);
  // Everything else is the product's.
  EXPECT_EQ(demo.windows.at(0).width, product.windows.at(0).width);
  EXPECT_EQ(demo.access.parent_domain, product.access.parent_domain);
}

}  // namespace
