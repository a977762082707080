// A page that attacks its host through the bridge and through its own view: the
// application stays up, answers every call, keeps the shell and the other portals working
// and gives its memory back.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <string>

#include "harness.h"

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
                          "location.search === '?loop=2'",
                          60000));
    auto answer = h.eval("delivery_view", "return await window.__WEFT__.invoke('window.scale_factor', {});");
    EXPECT_EQ(answer, Json(1.0));
    expect_application_working(h);
  });
}

}  // namespace
