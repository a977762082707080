// A page that attacks its host through the bridge and through its own view: the
// application stays up, answers every call, keeps the shell and the other portals working
// and gives its memory back.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "harness.h"
#include "velmora/commands.h"
#include "velmora/navigation.h"

namespace {

using engine::Harness;
using weft::Json;

const std::string hostile_page = "https://delivery.velmora.test/hostile.html";

// The resident memory of this process, which holds the application's own side of every
// view, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void open_hostile_page(Harness& h) {
  h.wait_all_loaded();
  webkit_web_view_load_uri(h.backend.native_view("delivery_view"), hostile_page.c_str());
  ASSERT_TRUE(h.wait_loaded("delivery_view", hostile_page));
  ASSERT_TRUE(h.wait_js("delivery_view", "window.__hostile && document.readyState === 'complete'"));
}

// The shell page still calls the host, the other portals still run script, and a switch
// still goes through.
void expect_application_working(Harness& h) {
  auto version = h.eval("main", "return await window.__WEFT__.invoke('get_app_version', {});");
  EXPECT_EQ(version, Json("1.0.0"));
  EXPECT_EQ(h.eval("admin_view", "return document.readyState;"), Json("complete"));
  EXPECT_EQ(h.eval("pay_view", "return 6 * 7;"), Json(42));
  EXPECT_TRUE(h.eval("main", "await window.__WEFT__.invoke('switch_portal', {portal: 'admin'}); return 0;"));
  EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "admin");
}

TEST(Hostile, BridgeAbuseIsAnsweredAndTheApplicationStaysUp) {
  engine::run_app([](Harness& h) {
    open_hostile_page(h);
    long before = resident_kib();

    // Deep nesting: the bridge's own JSON gives up in the page; past it, the host refuses
    // arguments deeper than it reads, and a refused command's arguments are never read.
    auto deep = h.eval("delivery_view", "return await __hostile.deepJson();");
    ASSERT_TRUE(deep);
    EXPECT_EQ((*deep)["viaBridge"]["ok"], false);
    EXPECT_EQ((*deep)["granted"], (Json{{"ok", false}, {"error", "the arguments are nested too deeply"}}));
    EXPECT_EQ((*deep)["refused"],
              (Json{{"ok", false}, {"error", "command switch_portal is not allowed for this page"}}));

    // 50 MB never leaves the page: the bridge and the relay refuse it before it is posted.
    auto huge = h.eval("delivery_view", "return await __hostile.hugeString();");
    ASSERT_TRUE(huge);
    EXPECT_EQ((*huge)["viaBridge"], (Json{{"ok", false}, {"error", "the request is too large"}}));
    EXPECT_EQ((*huge)["direct"], (Json{{"ok", false}, {"error", "the request is too large"}}));

    // Invalid UTF-16 is not text: refused wherever it is, and answered.
    auto utf16 = h.eval("delivery_view", "return await __hostile.invalidUtf16();");
    ASSERT_TRUE(utf16);
    for (const char* key : {"argument", "command", "raw", "rawCommand"}) {
      ASSERT_TRUE((*utf16)[key].contains("ok")) << key << ": " << *utf16;
      EXPECT_EQ((*utf16)[key]["ok"], false) << key << ": " << *utf16;
    }

    // 10 000 calls at once, each answered.
    auto many = h.eval("delivery_view", "return await __hostile.manyCalls();");
    EXPECT_EQ(many, (Json{{"answered", 10000}, {"ok", 10000}}));

    auto refused = h.eval("delivery_view", "return await __hostile.unknownAndRefused();");
    EXPECT_EQ(refused, (Json{"command no.such_command is not allowed for this page",
                             "command switch_portal is not allowed for this page",
                             "command broadcast_ecosystem_logout is not allowed for this page",
                             "command window.set_fullscreen is not allowed for this page",
                             "malformed request: not JSON", "malformed request: unknown member"}));

    expect_application_working(h);
    // None of it stayed with the host: it never held more than one request at a time.
    long after = resident_kib();
    RecordProperty("host_rss_kib_before", std::to_string(before));
    RecordProperty("host_rss_kib_after", std::to_string(after));
    EXPECT_LT(after - before, 64 * 1024) << "before " << before << " KiB, after " << after << " KiB";
  });
}

TEST(Hostile, ReloadAndNavigationLoopsLeaveTheApplicationWorking) {
  engine::run_app([](Harness& h) {
    open_hostile_page(h);
    // Forty loads in a row, each firing bridge calls that are answered after it is gone.
    h.eval("delivery_view", "setTimeout(() => __hostile.loop(40), 0); return 0;");
    EXPECT_TRUE(h.wait_js("delivery_view",
                          "sessionStorage.getItem('loopsLeft') === '0' && document.readyState === 'complete' && "
                          "location.search === '?loop=2' && !window.__hostileLooping",
                          60000));
    auto answer = h.eval("delivery_view", "return await window.__WEFT__.invoke('window.scale_factor', {});");
    EXPECT_EQ(answer, Json(1.0));
    expect_application_working(h);
  });
}

// ---- frames and hidden portals against the user's desktop

// Points the user's Downloads folder at a fresh folder, the way the desktop configures it.
std::string private_downloads() {
  std::string folder = engine::temp_dir("hostile-downloads");
  std::string config = g_get_user_config_dir();
  g_mkdir_with_parents(config.c_str(), 0700);
  std::string dirs = "XDG_DOWNLOAD_DIR=\"" + folder + "\"\n";
  EXPECT_TRUE(g_file_set_contents((config + "/user-dirs.dirs").c_str(), dirs.c_str(), -1, nullptr));
  g_reload_user_special_dirs_cache();
  return folder;
}

std::set<std::string> files_in(const std::string& folder, const char* suffix = "") {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) names.insert(name);
  }
  return names;
}

// What the portal on show does by itself afterwards, and waits for: a hand-off, a download
// and a print of its own. Once those have arrived, anything asked before them would have.
void portal_does_its_own(Harness& h, const std::string& downloads, const std::string& prints) {
  h.eval("delivery_view", "sendVelmoraAction('open-url', 'https://example.com/from-the-portal'); return 0;");
  h.eval("delivery_view", R"(
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['m'], {type: 'application/octet-stream'}));
    a.download = 'marker.txt'; document.body.appendChild(a); a.click(); a.remove(); return 0;)");
  (void)h.app.webview("delivery_view")->print();
  EXPECT_TRUE(h.wait([&] { return !engine::opened_in_browser().empty(); }));
  EXPECT_TRUE(h.wait([&] { return files_in(downloads).count("marker.txt") == 1; }));
  EXPECT_FALSE(engine::printed_text(h, prints, "delivery_view-").empty());
}

// Frames of another site, and of the portals' domain but not the portal, try every hand-off,
// switch, editor route, download and print by themselves inside the portal on show, and
// try to move the page around them: nothing reaches the browser, the mail program, the
// Downloads folder or the screen, and the portal's page stays as it was.
TEST(Hostile, FramesOfOtherSitesGetNothingWithoutTheUser) {
  std::string downloads = private_downloads();
  std::string prints = engine::temp_dir("hostile-print");
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    engine::clear_opened_in_browser();
    h.eval("delivery_view", R"(
      window.__samePage = true;
      window.__framesTried = {};
      addEventListener('message', (e) => {
        if (e.data && e.data.type === 'ACTIONS_TRIED') __framesTried[e.data.origin] = e.data.tried;
      });
      for (const site of ['https://courier.example', 'https://frame.velmora.test']) {
        const f = document.createElement('iframe');
        f.src = site + '/actions.html?auto';
        document.body.appendChild(f);
      }
      return 0;)");
    ASSERT_TRUE(h.wait_js("delivery_view", "Object.keys(__framesTried).length === 2", 60000));
    for (const char* site : {"https://courier.example", "https://frame.velmora.test"}) {
      auto tried = h.eval("delivery_view", "return __framesTried[" + Json(site).dump() + "];");
      ASSERT_TRUE(tried && tried->is_array()) << site;
      EXPECT_EQ(tried->size(), 18u) << site << ": " << *tried;
      EXPECT_EQ(tried->back(), "done") << site;
    }
    portal_does_its_own(h, downloads, prints);

    EXPECT_EQ(engine::opened_in_browser(), std::vector<std::string>{"https://example.com/from-the-portal"});
    EXPECT_EQ(engine::opened_in_mail(), std::vector<std::string>{});
    EXPECT_EQ(files_in(downloads), std::set<std::string>{"marker.txt"});
    EXPECT_EQ(files_in(prints, ".pdf").size(), 1u);
    EXPECT_EQ(engine::dialogs_on_screen(), 0);
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
    EXPECT_TRUE(h.app.webview("delivery_view")->visible());
    EXPECT_EQ(h.app.webview("delivery_view")->url(), "https://delivery.velmora.test/");
    EXPECT_EQ(h.eval("delivery_view", "return window.__samePage === true;"), Json(true));
    EXPECT_EQ(h.eval("admin_view", "return location.hash;"), Json(""));
  }, {.print_folder = prints});
}

// A hidden portal's page tries the same by itself: it neither switches nor opens the editor
// nor reaches the desktop or the screen. Only its own export lands, as an export may finish
// while the user works in another portal; a data: address nobody clicked for does not.
TEST(Hostile, AHiddenPortalGetsNothingWithoutTheUser) {
  std::string downloads = private_downloads();
  std::string prints = engine::temp_dir("hostile-hidden-print");
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    engine::clear_opened_in_browser();
    ASSERT_FALSE(h.app.webview("admin_view")->visible());
    h.eval("admin_view", "location.href = '/actions.html?auto'; return 0;");
    ASSERT_TRUE(h.wait_loaded("admin_view", "https://admin.velmora.test/actions.html?auto"));
    ASSERT_TRUE(h.wait_js("admin_view", "window.__tried && __tried.includes('done')", 60000));
    EXPECT_EQ(h.eval("admin_view", "return __tried.length;"), Json(11)) << *h.eval("admin_view", "return __tried;");
    portal_does_its_own(h, downloads, prints);

    EXPECT_EQ(engine::opened_in_browser(), std::vector<std::string>{"https://example.com/from-the-portal"});
    EXPECT_EQ(engine::opened_in_mail(), std::vector<std::string>{});
    EXPECT_TRUE(h.wait([&] { return files_in(downloads).size() == 2; }));
    EXPECT_EQ(files_in(downloads), (std::set<std::string>{"export-admin.velmora.test.csv", "marker.txt"}));
    EXPECT_EQ(files_in(prints, ".pdf").size(), 1u);
    EXPECT_EQ(engine::dialogs_on_screen(), 0);
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
    EXPECT_TRUE(h.app.webview("delivery_view")->visible());
    EXPECT_FALSE(h.app.webview("admin_view")->visible());
    EXPECT_EQ(h.app.webview("admin_view")->url(), "https://admin.velmora.test/actions.html?auto");
  }, {.print_folder = prints});
}


// The same from the page of the portal on show, each by the user's real click: it all goes
// through, mail and telephone addresses in their safe form.
TEST(Hostile, ThePortalOnShowGoesThroughWithARealClick) {
  std::string downloads = private_downloads();
  std::string prints = engine::temp_dir("hostile-click-print");
  engine::NotificationService& notices = engine::NotificationService::get();
  notices.shown.clear();
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    engine::clear_opened_in_browser();
    // One address a second goes to the desktop from a view: the test's clock moves on.
    std::int64_t now = 0;
    h.app.state<velmora::NavigationGuard>()->clock = [&] { return now; };
    h.eval("delivery_view", "location.href = '/actions.html'; return 0;");
    ASSERT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test/actions.html"));
    ASSERT_TRUE(h.wait_js("delivery_view", "document.getElementById('telephone') !== null"));
    auto press = [&](const std::string& id) {
      now += velmora::hand_off_interval_ms;
      h.click_element("delivery_view", "#" + id);
    };
    // Each hand-off is seen through before the next click: the two take different ways
    // through the engine, and the test's clock must not move on twice before the first
    // reaches the host.
    press("open-window");
    ASSERT_TRUE(h.wait([&] { return engine::opened_in_browser().size() == 1; }));
    press("open-url");
    EXPECT_TRUE(h.wait([&] { return engine::opened_in_browser().size() == 2; }));
    press("mail");
    ASSERT_TRUE(h.wait([&] { return engine::opened_in_mail().size() == 1; }));
    press("telephone");
    EXPECT_TRUE(h.wait([&] { return engine::opened_in_mail().size() == 2; }));
    press("download");
    press("download-data");
    EXPECT_TRUE(h.wait([&] { return files_in(downloads).size() == 2; }));
    press("print");
    EXPECT_FALSE(engine::printed_text(h, prints, "delivery_view-").empty());
    press("notify");
    EXPECT_TRUE(h.wait([&] { return notices.titled("Notice from delivery.velmora.test") != nullptr; }));
    press("editor");
    EXPECT_TRUE(h.wait_js("admin_view", "location.hash === '#orders/delete-all'"));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "admin");
    velmora::switch_portal(h.app, "delivery");
    press("switch");
    EXPECT_TRUE(h.wait([&] { return h.app.webview("pay_view")->visible(); }));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "pay");

    EXPECT_EQ(engine::opened_in_browser(),
              (std::vector<std::string>{"https://example.com/window-from-delivery.velmora.test",
                                        "https://example.com/action-from-delivery.velmora.test"}));
    EXPECT_EQ(engine::opened_in_mail(),
              (std::vector<std::string>{"mailto:orders@example.com?subject=From%20delivery.velmora.test",
                                        "tel:+8801712345678"}));
    EXPECT_EQ(files_in(downloads),
              (std::set<std::string>{"export-delivery.velmora.test.csv", "data-delivery.velmora.test.csv"}));
  }, {.print_folder = prints});
}

}  // namespace
