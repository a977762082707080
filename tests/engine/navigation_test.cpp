// The navigation policy in the real engine: links, new windows, frames, redirects and
// action links in the stand-in portals, and what the host pushes into a page that moved.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "harness.h"
#include "velmora/commands.h"
#include "velmora/navigation.h"

namespace {

using engine::Harness;
using weft::Json;

std::string uri_of(Harness& h, const std::string& label) {
  const char* uri = webkit_web_view_get_uri(h.backend.native_view(label));
  return uri ? uri : "";
}

// Waits until the view loads nothing. A load that the policy stopped on its way to another
// site leaves the engine's estimated progress where it was, so this asks only whether a
// load is going on.
bool settled(Harness& h, const std::string& label) {
  return h.wait([&] { return !webkit_web_view_is_loading(h.backend.native_view(label)); });
}

bool shown(Harness& h, const std::string& label) {
  return gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view(label)));
}



// Waits until what the fake browser was asked to open is `expected`.
void expect_opened(Harness& h, const std::vector<std::string>& expected) {
  EXPECT_TRUE(h.wait([&] { return engine::opened_in_browser().size() >= expected.size(); }));
  EXPECT_EQ(engine::opened_in_browser(), expected);
}

void start(Harness& h) {
  h.wait_all_loaded();
  engine::clear_opened_in_browser();
  for (const char* label : {"delivery_view", "admin_view", "pay_view"}) mark(h, label);
}

TEST(Navigation, ALinkToAnotherPortalSwitchesWithoutLoadingItThere) {
  engine::run_app([](Harness& h) {
    start(h);
    h.eval("pay_view", "history.replaceState(null, '', '/?kept'); return 0;");
    h.click_element("delivery_view", "#link-pay");
    EXPECT_TRUE(h.wait([&] { return shown(h, "pay_view") && !shown(h, "delivery_view"); }));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "pay");
    EXPECT_TRUE(h.wait_js("main", "document.getElementById('tabPay').classList.contains('is-active')"));
    // Neither view loaded anything: both pages are the ones they were.
    EXPECT_TRUE(h.wait_loaded("delivery_view"));
    for (const char* label : {"delivery_view", "pay_view"}) EXPECT_TRUE(marked(h, label)) << label;
    EXPECT_EQ(uri_of(h, "pay_view"), "https://pay.velmora.test/?kept");
    EXPECT_EQ(uri_of(h, "delivery_view"), "https://delivery.velmora.test/");
    EXPECT_TRUE(engine::opened_in_browser().empty());
  });
}

TEST(Navigation, AProductEditLinkOpensTheAdminEditorOnItsProduct) {
  engine::run_app([](Harness& h) {
    start(h);
    // Once through the navigateToProductEdit that the init script gives the page (watched
    // on its way through), once for a page without it.
    ASSERT_EQ(*h.eval("admin_view", "return typeof window.navigateToProductEdit;"), Json("function"));
    for (bool page_function : {true, false}) {
      h.eval("admin_view", page_function ? "const opener = window.navigateToProductEdit; window.navigateToProductEdit = (t) => {"
                                           " __standin.calls.push({fn: 'edit', args: [t]}); return opener(t); };"
                                           " history.replaceState(null, '', '/'); handleHash(); return 0;"
                                         : "window.navigateToProductEdit = undefined; history.replaceState(null, '', '/');"
                                           " handleHash(); __standin.calls = []; return 0;");
      ASSERT_TRUE(h.wait_js("admin_view", "__standin.editing === null"));
      velmora::switch_portal(h.app, "delivery");
      h.click_element("delivery_view", "#link-product-edit");
      EXPECT_TRUE(h.wait([&] { return shown(h, "admin_view") && !shown(h, "delivery_view"); })) << page_function;
      EXPECT_TRUE(h.wait_js("admin_view", "__standin.editing === 'P-1042' && !document.getElementById('product-editor').hidden"))
          << page_function;
      auto edit_calls = h.eval("admin_view", "return __standin.calls.filter(c => c.fn === 'edit').map(c => c.args[0]);");
      EXPECT_EQ(*edit_calls, page_function ? Json::array({"https://admin.velmora.test/#product-edit/P-1042"}) : Json::array())
          << page_function;
      EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "admin");
      EXPECT_TRUE(marked(h, "admin_view")) << "only the hash changed";
      EXPECT_TRUE(marked(h, "delivery_view"));
    }
    EXPECT_TRUE(engine::opened_in_browser().empty());
  });
}

TEST(Navigation, ExternalLinksOpenInTheBrowserAndThePortalStays) {
  engine::run_app([](Harness& h) {
    start(h);
    // One address a second goes to the desktop from a view; the test's clock moves on.
    std::int64_t now = 0;
    h.app.state<velmora::NavigationGuard>()->clock = [&] { return now; };
    h.click_element("delivery_view", "#link-external");
    expect_opened(h, {"https://example.com/"});
    now += velmora::hand_off_interval_ms;
    h.click_element("delivery_view", "#link-external-blank");
    expect_opened(h, {"https://example.com/", "https://example.com/rates"});
    EXPECT_TRUE(settled(h, "delivery_view"));
    EXPECT_TRUE(marked(h, "delivery_view"));
    EXPECT_EQ(uri_of(h, "delivery_view"), "https://delivery.velmora.test/");
    EXPECT_TRUE(shown(h, "delivery_view"));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
  });
}

TEST(Navigation, ANewWindowForTheOwnHostLoadsInTheSameView) {
  engine::run_app([](Harness& h) {
    start(h);
    h.eval("delivery_view", R"(
      const a = document.createElement('a');
      a.id = 'own-blank'; a.href = '/?opened=1'; a.target = '_blank'; a.textContent = 'Open here';
      document.getElementById('tools').prepend(a); return 0;)");
    h.click_element("delivery_view", "#own-blank");
    EXPECT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test/?opened=1"));
    EXPECT_TRUE(h.wait_js("delivery_view", "window.__standin && document.readyState === 'complete'"));
    EXPECT_TRUE(engine::opened_in_browser().empty());
    EXPECT_TRUE(shown(h, "delivery_view"));
  });
}

TEST(Navigation, ActionLinksAreCarriedOutAndNeverLoad) {
  engine::run_app([](Harness& h) {
    start(h);
    // An action link that the page writes into its location itself, past the init script's
    // sender, is not announced: nothing happens, as for a frame's.
    h.eval("delivery_view", "location.href = 'velmora-action://switch-portal?url=pay'; return 0;");
    // An action name that differs in case does nothing; the page stays either way.
    h.eval("delivery_view", "sendVelmoraAction('Switch-Portal', 'pay'); return 0;");
    h.eval("delivery_view", "sendVelmoraAction('open-url', 'https://example.com/a b'); return 0;");
    expect_opened(h, {"https://example.com/a%20b"});
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
    h.eval("delivery_view", "sendVelmoraAction('switch-portal', 'pay'); return 0;");
    EXPECT_TRUE(h.wait([&] { return shown(h, "pay_view") && !shown(h, "delivery_view"); }));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "pay");
    EXPECT_TRUE(marked(h, "delivery_view")) << "an action link never replaces the page";
    EXPECT_EQ(uri_of(h, "delivery_view"), "https://delivery.velmora.test/");
  });
}

TEST(Navigation, TheWidgetFrameLoadsInPlaceAndOnlyItsTopLinkGoesToTheBrowser) {
  engine::run_app([](Harness& h) {
    start(h);
    ASSERT_TRUE(h.wait_js("delivery_view", "__standin.frameReports.some(r => r.event === 'load')"));
    // Where a link of the frame is on the page: the frame's place plus the link's in it.
    auto frame_link = [&](const std::string& id) {
      auto p = h.eval("delivery_view", "const f = document.getElementById('courier-widget'); f.scrollIntoView({block: 'center'});"
                                       "const r = f.getBoundingClientRect(); const l = __standin.frameReports.filter("
                                       "r => r.event === 'load').pop().links[" + Json(id).dump() + "];"
                                       "return [r.left + f.clientLeft + l[0] + l[2] / 2, r.top + f.clientTop + l[1] + l[3] / 2];");
      EXPECT_TRUE(p && p->is_array()) << id;
      return p ? std::pair{(*p)[0].get<double>(), (*p)[1].get<double>()} : std::pair{0.0, 0.0};
    };
    // A link that stays in the frame loads there.
    auto [nx, ny] = frame_link("frame-next");
    h.click_at("delivery_view", nx, ny);
    EXPECT_TRUE(h.wait_js("delivery_view", "__standin.frameReports.some(r => r.event === 'load' && "
                                           "r.href === 'https://frame.velmora.test/?step=2')"));
    EXPECT_TRUE(engine::opened_in_browser().empty());
    // Its link to the top-level page goes to the browser, and the portal stays.
    auto [tx, ty] = frame_link("frame-link");
    h.click_at("delivery_view", tx, ty);
    expect_opened(h, {"https://example.com/courier-widget"});
    EXPECT_TRUE(settled(h, "delivery_view"));
    EXPECT_TRUE(marked(h, "delivery_view"));
    EXPECT_EQ(uri_of(h, "delivery_view"), "https://delivery.velmora.test/");
  });
}

TEST(Navigation, ARedirectToAnotherPortalsHostSwitches) {
  engine::run_app([](Harness& h) {
    start(h);
    h.eval("delivery_view", "location.href = '/redirect-to-pay'; return 0;");
    EXPECT_TRUE(h.wait([&] { return shown(h, "pay_view") && !shown(h, "delivery_view"); }));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "pay");
    EXPECT_TRUE(h.wait_loaded("delivery_view"));
    EXPECT_TRUE(marked(h, "delivery_view"));
    EXPECT_TRUE(marked(h, "pay_view"));
    EXPECT_EQ(uri_of(h, "delivery_view"), "https://delivery.velmora.test/");
    EXPECT_TRUE(engine::opened_in_browser().empty());
  });
}

TEST(Navigation, SrcdocAndBlobFramesRunTheirScripts) {
  engine::run_app([](Harness& h) {
    start(h);
    h.eval("admin_view", R"(
      window.__ran = [];
      const editor = document.createElement('iframe');
      editor.srcdoc = '<p>draft</p><script>parent.__ran.push("srcdoc")<\/script>';
      document.body.appendChild(editor);
      const blob = new Blob(['<p>receipt</p><script>parent.__ran.push("blob")<\/script>'], {type: 'text/html'});
      const preview = document.createElement('iframe');
      preview.src = URL.createObjectURL(blob);
      document.body.appendChild(preview);
      const blank = document.createElement('iframe');
      blank.src = 'about:blank';
      document.body.appendChild(blank);
      blank.contentDocument.body.innerHTML = '<b>typed</b>';
      return 0;)");
    EXPECT_TRUE(h.wait_js("admin_view", "__ran.includes('srcdoc') && __ran.includes('blob')"))
        << *h.eval("admin_view", "return __ran;");
    EXPECT_TRUE(marked(h, "admin_view"));
    EXPECT_TRUE(engine::opened_in_browser().empty());
    EXPECT_TRUE(shown(h, "delivery_view"));
  });
}

// Plain http on the portal's own host is a page anyone on the network can write: the main
// frame lands on https instead, and no plain request to the host leaves, whether a link or
// a redirect of the portal's own server sends it there.
TEST(Navigation, TheMainFrameSentToHttpOnItsOwnHostLandsOnHttps) {
  engine::run_app([](Harness& h) {
    start(h);
    const std::size_t plain_before = engine::stand_in().plain_requests().size();
    h.eval("delivery_view", R"(
      const a = document.createElement('a');
      a.id = 'plain'; a.href = 'http://delivery.velmora.test/?from=link'; a.textContent = 'Plain';
      document.getElementById('tools').prepend(a); return 0;)");
    h.click_element("delivery_view", "#plain");
    EXPECT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test/?from=link")) << uri_of(h, "delivery_view");
    ASSERT_TRUE(h.wait_js("delivery_view", "window.__standin && document.readyState === 'complete'"));
    h.eval("delivery_view", "location.href = '/redirect-to-plain-delivery'; return 0;");
    EXPECT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test/?redirected")) << uri_of(h, "delivery_view");
    EXPECT_EQ(engine::stand_in().plain_requests().size(), plain_before);
    EXPECT_TRUE(engine::opened_in_browser().empty());
  });
}

// A login pushed while the view goes to plain http on the portal's host runs in whichever
// document the view holds when the script arrives, which may be the http page although
// the view's committed page was the portal's when the host looked: the token never
// reaches it. (The engine reaches the portal's host over https only; the test takes that
// away so that the http page loads at all.)
TEST(Navigation, ALoginPushRacingANavigationToHttpNeverReachesTheHttpPage) {
  engine::run_app([](Harness& h) {
    start(h);
    h.forget_https_only();
    WebKitWebView* view = h.backend.native_view("delivery_view");
    int pushes = 0;
    for (int round = 0; round < 4; ++round) {
      const std::string http_page = "http://delivery.velmora.test/receiver.html?round=" + std::to_string(round);
      h.force_load("delivery_view", http_page);
      // A push at every turn of the main loop until the http page has loaded.
      EXPECT_TRUE(h.wait([&] {
        velmora::broadcast_ecosystem_auth(h.app, "secret-token", "Rahim", "csrf");
        velmora::broadcast_ecosystem_logout(h.app);
        ++pushes;
        return !webkit_web_view_is_loading(view) && uri_of(h, "delivery_view") == http_page;
      }));
      // Scripts run in the order asked: once this one has, every push has.
      ASSERT_TRUE(h.wait_js("delivery_view", "window.__received && document.readyState === 'complete'"));
      EXPECT_EQ(*h.eval("delivery_view", "return __received.slice(0, 2);"), Json::array()) << "round " << round;
      h.force_load("delivery_view", "https://delivery.velmora.test/");
      ASSERT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test/"));
      ASSERT_TRUE(h.wait_js("delivery_view", "window.__standin && document.readyState === 'complete'"));
    }
    RecordProperty("pushes", std::to_string(pushes));
    // The portal's own page gets them.
    velmora::broadcast_ecosystem_auth(h.app, "secret-token", "Rahim", "csrf");
    EXPECT_TRUE(h.wait_js("delivery_view", "__standin.login.token === 'secret-token'"));
  });
}

// A portal page that went to plain http on its own host, or to another host, is not the
// portal's: no login, logout or order reaches it, while the portals that stayed get theirs.
TEST(Navigation, APageThatMovedReceivesNoLoginAndNoOrder) {
  engine::run_app([](Harness& h) {
    start(h);
    // The engine reaches the portal's host over https only; were it not so, the page could
    // still get there.
    h.forget_https_only();
    h.force_load("delivery_view", "http://delivery.velmora.test/");
    ASSERT_TRUE(h.wait_loaded("delivery_view", "http://delivery.velmora.test/"));
    h.force_load("admin_view", "https://velmora.test/");
    ASSERT_TRUE(h.wait_loaded("admin_view", "https://velmora.test/")) << uri_of(h, "admin_view");
    ASSERT_TRUE(h.wait_js("delivery_view", "window.__standin && document.readyState === 'complete'"));
    // The moved pages listen as a hostile page would.
    const std::string listen = R"(
      window.__got = [];
      window.receiveEcosystemSync = (...a) => __got.push(['login', ...a]);
      window.receiveEcosystemLogout = () => __got.push(['logout']);
      addEventListener('message', (e) => __got.push(['message', e.data]));
      return 0;)";
    h.eval("delivery_view", listen);
    h.eval("admin_view", listen);

    auto invoke = [&](const std::string& cmd, const Json& args) {
      return h.eval("main", "return await window.__WEFT__.core.invoke(" + Json(cmd).dump() + ", " + args.dump() + ");");
    };
    EXPECT_TRUE(invoke("broadcast_ecosystem_auth", {{"token", "secret-token"}, {"user", "Rahim"}, {"csrf", "c"}}));
    EXPECT_TRUE(invoke("insert_order", {{"text", "01712-345678 Dhanmondi"}}));
    EXPECT_TRUE(invoke("broadcast_ecosystem_logout", Json::object()));
    // The pay portal, still on its own page, had its login and logout; scripts run in the
    // order asked, so by then the others would have had theirs.
    EXPECT_TRUE(h.wait_js("pay_view", "__standin.calls.map(c => c.fn).join() === 'receiveEcosystemSync,receiveEcosystemLogout'"));
    EXPECT_TRUE(h.wait([&] { return shown(h, "delivery_view"); }));
    for (const char* label : {"delivery_view", "admin_view"}) {
      EXPECT_EQ(*h.eval(label, "return 'ping';"), Json("ping"));
      EXPECT_EQ(*h.eval(label, "return __got;"), Json::array()) << label;
    }
    EXPECT_EQ(*h.eval("delivery_view", "return __standin.orders.length;"), Json(0));
  });
}

}  // namespace
