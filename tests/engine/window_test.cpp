// The window, the shell page and the portal views in the real engine.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <memory>
#include <sstream>

#include "harness.h"
#include "velmora/commands.h"
#include "weft/cookie_file.h"

namespace {

using engine::Harness;
using engine::Rgb;

const Rgb delivery_blue{0x25, 0x63, 0xeb};


// Resizes the window the way the window manager does, to a content size of width x height:
// the X window also holds the window's own border.
int resize(Harness& h, int width, int height) {
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(h.backend.native_window("main")), &frame);
  weft::PhysicalSize now = inner_size(h);
  std::string id = std::to_string(h.xid());
  return h.command("xdotool windowmove " + id + " 0 0 windowsize " + id + " " +
                   std::to_string(width + frame.width - int(now.width)) + " " +
                   std::to_string(height + frame.height - int(now.height)));
}

TEST(Window, OpensCentredAt1440x900AndCannotBeMadeSmallerThan900x600) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
    EXPECT_EQ(inner_size(h), (weft::PhysicalSize{1440, 900}));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(h.backend.native_window("main")), &frame);
    GdkScreen* screen = gdk_screen_get_default();
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_screen_get_display(screen)), &area);
    EXPECT_NEAR(frame.x + frame.width / 2.0, area.width / 2.0, 2);
    EXPECT_NEAR(frame.y + frame.height / 2.0, area.height / 2.0, 2);
    EXPECT_EQ(h.app.window("main")->title(), "Velmora Ecosystem Workstation");

    // The user drags the window smaller than allowed: it stops at the minimum.
    ASSERT_EQ(resize(h, 500, 300), 0);
    EXPECT_TRUE(h.wait([&] { return inner_size(h) == weft::PhysicalSize{900, 600}; })) << inner_size(h).width << "x" << inner_size(h).height;
    // And there is no upper limit.
    ASSERT_EQ(resize(h, 1700, 950), 0);
    EXPECT_TRUE(h.wait([&] { return inner_size(h) == weft::PhysicalSize{1700, 950}; })) << inner_size(h).width << "x" << inner_size(h).height;
  });
}

// Desktops match a running window to its launcher by the window's class, which the
// installed desktop entry names: both are the application id, whatever the program is called.
TEST(Window, ItsClassIsTheApplicationId) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
    std::string id = velmora::build_config({}).identity.identifier;
    ASSERT_EQ(id, "com.velmora.ecosystem");
    std::string file = engine::temp_dir("class") + "/wm_class";
    ASSERT_EQ(h.command("xprop -id " + std::to_string(h.xid()) + " WM_CLASS > " + file), 0);
    gchar* text = nullptr;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &text, nullptr, nullptr));
    std::string reported = text;
    g_free(text);
    // The property holds the instance name, then the class.
    EXPECT_TRUE(reported.ends_with(", \"" + id + "\"\n")) << reported;
  });
}

TEST(Window, ShowsTheShellPageFromTheApplicationsOwnScheme) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
    auto page = h.eval("main", "return [location.href, location.origin, document.title, !!document.querySelector('header.mac-titlebar')];");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, weft::Json::parse(R"(["velmora://app/index.html","velmora://app","Velmora Ecosystem Workstation",true])"));

    // Any other path of the scheme shows the shell page as well.
    h.eval("main", "location.href = 'velmora://app/no/such/page'; return 0;");
    ASSERT_TRUE(h.wait_loaded("main", "velmora://app/no/such/page"));
    EXPECT_TRUE(h.wait_js("main", "document.querySelector('header.mac-titlebar')"));
  });
}

TEST(Window, PortalViewsSitUnderTheBandWithOnlyDeliveryShownAndFollowAResize) {
  engine::run_app([](Harness& h) {
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
      ASSERT_TRUE(h.wait_loaded(label, "https://")) << label;
      weft::WebView* view = h.app.webview(label);
      EXPECT_EQ(view->position().value(), (weft::LogicalPosition{0, 48})) << label;
      EXPECT_EQ(view->size().value(), (weft::LogicalSize{1440, 852})) << label;
      EXPECT_EQ(view->visible(), std::string(label) == "delivery_view") << label;
    }
    // What the page and the screen show: the delivery page fills everything under the band.
    EXPECT_EQ(*h.eval("delivery_view", "return [innerWidth, innerHeight];"), weft::Json::parse("[1440,852]"));
    ASSERT_TRUE(h.wait([&] { return h.pixel(300, 50).near(delivery_blue); })) << h.pixel(300, 50);
    EXPECT_FALSE(h.pixel(300, 45).near(delivery_blue)) << "the band belongs to the shell page";

    ASSERT_EQ(resize(h, 1000, 700), 0);
    ASSERT_TRUE(h.wait([&] { return inner_size(h) == weft::PhysicalSize{1000, 700}; }));
    for (const char* label : {"delivery_view", "admin_view", "pay_view"})
      EXPECT_TRUE(h.wait([&] { return h.app.webview(label)->size().value() == weft::LogicalSize{1000, 652}; })) << label;
    EXPECT_TRUE(h.wait_js("delivery_view", "innerWidth === 1000 && innerHeight === 652"));
    EXPECT_TRUE(h.wait([&] { return h.pixel(990, 50).near(delivery_blue); })) << h.pixel(990, 50);
  });
}

// The portals wait for the title bar page, then the one on show loads before the hidden
// ones. What the host loads into a portal meanwhile is what that portal shows: the start
// page queued for it must not arrive later and replace it.
TEST(Window, WhatTheHostLoadsIntoAPortalWaitingForItsFirstLoadStays) {
  engine::run_app([](Harness& h) {
    const std::string page = "https://admin.velmora.test/?from=host";
    ASSERT_TRUE(h.app.webview("admin_view")->load(page));
    h.wait_all_loaded();
    ASSERT_TRUE(h.wait_loaded("admin_view", page));
    EXPECT_EQ(h.app.webview("admin_view")->url(), page);
  });
}

TEST(Window, HiddenPortalViewsAreNotThrottled) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("admin_view", "https://"));
    WebKitSettings* settings = webkit_web_view_get_settings(h.backend.native_view("admin_view"));
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0) {
        found = true;
        EXPECT_FALSE(webkit_settings_get_feature_enabled(settings, f));
      }
    }
    webkit_feature_list_unref(features);
    EXPECT_TRUE(found);
    // A hidden page's timers keep firing at their rate. Counted over ten seconds by the
    // page's own clock, a timer of 50 ms ticks two hundred times; a throttled page holds it
    // to about one a second (14 ticks with the throttling turned on). The floor of forty
    // lies far from both: a loaded machine would have to hold each tick back by more than
    // 200 ms on average to fall under it, where it delays a timer by tens of milliseconds.
    // Ten seconds, so that the two rates are far apart in counts.
    h.eval("admin_view", "window.__ticks = []; window.__from = performance.now();"
                         "setInterval(() => __ticks.push(performance.now() - __from), 50); return 0;");
    ASSERT_TRUE(h.wait_js("admin_view", "performance.now() - __from >= 10000", 60000));
    EXPECT_GE(h.eval("admin_view", "return __ticks.filter(t => t <= 10000).length;")->get<int>(), 40)
        << "ticks of a 50 ms timer in 10 s";
  });
}

// The desktop's wish for less motion reaches every page at once, also a page that draws
// nothing meanwhile: its media query reports the change both ways (the engine alone reports
// it only at the page's next rendering update).
TEST(Window, EveryPageHearsAtOnceThatTheDesktopWantsLessMotion) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    const char* labels[] = {"main", "delivery_view"};
    for (const char* label : labels)
      ASSERT_TRUE(h.eval(label, R"(
        window.__motion = [];
        matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', e => __motion.push(e.matches));
        return true;)"));
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    for (const char* label : labels)
      EXPECT_TRUE(h.wait_js(label, "__motion.join() === 'true'")) << label << ": " << h.eval(label, "return __motion;")->dump();
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
    for (const char* label : labels)
      EXPECT_TRUE(h.wait_js(label, "__motion.join() === 'true,false'")) << label << ": " << h.eval(label, "return __motion;")->dump();
  });
}

// The host posts delayed work, such as the layouts after a full-screen toggle, that holds
// on to the application: when a run ends before its time, it must not run afterwards, in
// whatever runs next in the process.
TEST(Window, TasksPostedDuringARunEndWithIt) {
  auto token = std::make_shared<int>(0);
  engine::run_app([&](Harness& h) {
    h.app.post([token] { ++*token; });
    h.app.post([token] { ++*token; }, 1);
    h.app.post([token] { ++*token; }, 600000);
    EXPECT_TRUE(h.wait([&] { return *token == 2; }));
  });
  // Each task that ran has gone, and the one still waiting went with its run.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 2);
}

// A frame of another site sets cookies as the portal page runs; none of them outlives the
// run, while the portal's login does. The engine keeps cookies with an expiry on disk by
// itself: another site's are deleted at shutdown, and at the next start in case a run
// ended without one.
TEST(Window, AThirdPartyCookieIsGoneAfterARestartWhileThePortalsLoginStays) {
  std::string data = engine::temp_dir("third-party");
  auto cookies_of = [](Harness& h) {
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(h.backend.web_context()));
    struct Read {
      bool done = false;
      std::set<std::string> names;  // "domain name"
    } read;
    webkit_cookie_manager_get_all_cookies(manager, nullptr, [](GObject* source, GAsyncResult* result, gpointer p) {
      auto* read = static_cast<Read*>(p);
      GList* all = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
      for (GList* l = all; l; l = l->next) {
        auto* c = static_cast<SoupCookie*>(l->data);
        read->names.insert(std::string(soup_cookie_get_domain(c)) + " " + soup_cookie_get_name(c));
      }
      g_list_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
      read->done = true;
    }, &read);
    EXPECT_TRUE(h.wait([&] { return read.done; }));
    return read.names;
  };
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        h.eval("delivery_view", R"(
          document.cookie = 'login=s-delivery; Secure; SameSite=Lax';
          const f = document.createElement('iframe');
          f.src = 'https://courier.example/';
          document.body.appendChild(f);
          return 0;)");
        // However the engine treats a frame's own cookie, another site's cookies reach
        // its store: the engine accepts them from that site's pages, which the test plays.
        WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
            webkit_web_context_get_website_data_manager(h.backend.web_context()));
        bool added = false;
        for (bool session : {true, false}) {
          SoupCookie* c = soup_cookie_new(session ? "tracker_session" : "tracker_id", "t-1", "courier.example", "/",
                                          session ? -1 : 86400);
          soup_cookie_set_secure(c, TRUE);
          added = false;
          webkit_cookie_manager_add_cookie(manager, c, nullptr, [](GObject* source, GAsyncResult* result, gpointer p) {
            webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            *static_cast<bool*>(p) = true;
          }, &added);
          soup_cookie_free(c);
          ASSERT_TRUE(h.wait([&] { return added; }));
        }
        ASSERT_TRUE(h.wait([&] { return cookies_of(h).count("courier.example tracker_session") == 1; }));
        // The page's own cookie reaches the store on a way of its own, from the page's
        // process, in no order with the two above.
        EXPECT_TRUE(h.wait([&] { return cookies_of(h).count("delivery.velmora.test login") == 1; }))
            << testing::PrintToString(cookies_of(h));
      },
      {.data_dir = data});
  g_autofree char* saved = nullptr;
  ASSERT_TRUE(g_file_get_contents((data + "/data/session-cookies.json").c_str(), &saved, nullptr, nullptr));
  EXPECT_EQ(std::string(saved).find("courier"), std::string::npos) << saved;
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        std::set<std::string> kept = cookies_of(h);
        for (const std::string& name : kept) EXPECT_EQ(name.find("courier"), std::string::npos) << name;
        EXPECT_EQ(kept.count("delivery.velmora.test login"), 1u) << testing::PrintToString(kept);
        EXPECT_EQ(*h.eval("delivery_view", "return document.cookie.includes('login=s-delivery');"), weft::Json(true));
      },
      {.data_dir = data});
}

// What keeps a user logged in: the portals' cookies, session cookies included, and the
// storage of every page.
TEST(Window, LoginsAndStorageSurviveARestart) {
  std::string data = engine::temp_dir("restart");
  const char* portals[] = {"delivery_view", "admin_view", "pay_view"};
  engine::run_app(
      [&](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
        h.eval("main", "localStorage.setItem('restart_probe', 'kept ✓'); return 0;");
        for (const char* label : portals) {
          ASSERT_TRUE(h.wait_loaded(label, "https://"));
          h.eval(label, R"(
            localStorage.setItem('token', 'tok-' + location.host);
            document.cookie = 'remember=yes; Max-Age=86400; Secure; SameSite=Lax';
            document.cookie = 'session=s-' + location.host + '; Secure; SameSite=Lax';
            return 0;)");
        }
      },
      {.data_dir = data});
  engine::run_app(
      [&](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
        EXPECT_EQ(*h.eval("main", "return localStorage.getItem('restart_probe');"), "kept ✓");
        for (const char* label : portals) {
          SCOPED_TRACE(label);
          ASSERT_TRUE(h.wait_loaded(label, "https://"));
          auto kept = h.eval(label, R"(
            const cookies = Object.fromEntries(document.cookie.split('; ').filter(Boolean).map(c => c.split('=')));
            return [localStorage.getItem('token') === 'tok-' + location.host, cookies.remember === 'yes',
                    cookies.session === 's-' + location.host];)");
          EXPECT_EQ(*kept, weft::Json::parse("[true, true, true]"));
        }
        // Signing out of one portal ends its session for good.
        h.eval("delivery_view", "document.cookie = 'session=; Max-Age=0; Secure'; return 0;");
      },
      {.data_dir = data});
  // Only the user can read the saved logins: the session cookie file, and the data and
  // cache folders that hold everything else.
  for (auto [path, mode] : {std::pair{data + "/data/session-cookies.json", 0600u}, {data + "/data", 0700u},
                            {data + "/cache", 0700u}}) {
    GStatBuf st;
    ASSERT_EQ(g_stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, mode) << path;
  }
  engine::run_app(
      [&](Harness& h) {
        const char* session = "return document.cookie.split('; ').some(c => c.startsWith('session='));";
        ASSERT_TRUE(h.wait_loaded("delivery_view", "https://"));
        ASSERT_TRUE(h.wait_loaded("admin_view", "https://"));
        EXPECT_EQ(*h.eval("delivery_view", session), false);
        EXPECT_EQ(*h.eval("admin_view", session), true);
      },
      {.data_dir = data});

  // A damaged file costs the saved sessions, nothing more, and is written anew.
  std::string file = data + "/data/session-cookies.json";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), "[{\"name\": 1}, oops", -1, nullptr));
  engine::run_app(
      [&](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("pay_view", "https://"));
        h.eval("pay_view", "document.cookie = 'fresh=1; Secure'; return 0;");
        EXPECT_TRUE(h.wait([&] {
          gchar* text = nullptr;
          if (!g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return false;
          weft::Json saved = weft::Json::parse(text, nullptr, false);
          g_free(text);
          return saved.is_array() && saved.dump().find("\"fresh\"") != std::string::npos;
        }));
      },
      {.data_dir = data});
}

// A page that floods the jar with session cookies (here 27,000 small ones, saved before
// the bounds existed) cannot make the next start slow nor cost the logins: the start hands
// the engine no more than a browser keeps, the portals load once the logins are back, and
// the file written afterwards still holds every login. (The start's time is a figure of
// bench/, not a check here.)
TEST(Window, AFloodedSessionCookieFileKeepsTheLogins) {
  const std::string data = engine::temp_dir("flood");
  const std::string file = data + "/data/session-cookies.json";
  ASSERT_EQ(g_mkdir_with_parents((data + "/data").c_str(), 0700), 0);
  auto cookie = [](std::string name, std::string value, std::string domain, bool http_only = false) {
    return weft::SavedCookie{std::move(name), std::move(value), std::move(domain), "/", true, http_only, weft::SameSite::lax};
  };
  // The logins: one set by the delivery server (HttpOnly), one by each other portal's page.
  const std::vector<weft::SavedCookie> logins = {cookie("sid", "d-17", "delivery.velmora.test", true),
                                                 cookie("sid", "a-17", "admin.velmora.test"),
                                                 cookie("sid", "p-17", "pay.velmora.test")};
  std::vector<weft::SavedCookie> jar;
  for (int i = 0; i < 25000; ++i) jar.push_back(cookie("f" + std::to_string(i), "1", "delivery.velmora.test"));
  for (int i = 0; i < 2000; ++i) jar.push_back(cookie("a" + std::to_string(i), "1", "h" + std::to_string(i % 200) + ".ads.example"));
  jar.insert(jar.end(), logins.begin(), logins.end());
  const std::string text = weft::write_cookie_file(jar);
  ASSERT_EQ(weft::read_cookie_file(text).size(), jar.size()) << "the whole flood fits the file";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), text.data(), gssize(text.size()), nullptr));

  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        for (const weft::SavedCookie& login : logins) {
          std::map<std::string, std::string> sent = h.cookies_for("https://" + login.domain + "/");
          EXPECT_EQ(sent["sid"], login.value) << login.domain;
        }
        EXPECT_EQ(*h.eval("admin_view", "return document.cookie.split('; ').includes('sid=a-17');"), true);
        // A change now is written with what was restored.
        h.eval("pay_view", "document.cookie = 'shift=late; Secure'; return 0;");
        ASSERT_TRUE(h.wait([&] { return h.cookies_for("https://pay.velmora.test/").contains("shift"); }));
      },
      {.data_dir = data});
  gchar* written = nullptr;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &written, nullptr, nullptr));
  std::vector<weft::SavedCookie> saved = weft::read_cookie_file(written);
  g_free(written);
  for (const weft::SavedCookie& login : logins)
    EXPECT_NE(std::find(saved.begin(), saved.end(), login), saved.end()) << login.domain;
  EXPECT_NE(std::find_if(saved.begin(), saved.end(), [](const auto& c) { return c.name == "shift"; }), saved.end());
  EXPECT_LE(saved.size(), weft::max_cookies);
}

TEST(Window, RemotePagesCannotLoadTheShellsFiles) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test"));
    auto result = h.eval("delivery_view", R"(
      const fetched = await fetch('velmora://app/main.js').then(r => r.text().then(t => 'read ' + t.length), e => 'refused');
      const script = await new Promise(done => {
        const s = document.createElement('script');
        s.src = 'velmora://app/main.js';
        s.onload = () => done('loaded'); s.onerror = () => done('refused');
        document.head.appendChild(s);
      });
      const image = await new Promise(done => {
        const i = new Image();
        i.onload = () => done('loaded'); i.onerror = () => done('refused');
        i.src = 'velmora://app/app-icon.png';
      });
      return [fetched, script, image, typeof window.setActiveTabUi];
    )");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, weft::Json::parse(R"(["refused","refused","refused","undefined"])"));
  });
}

TEST(Window, ASecondLaunchBringsTheRunningWindowForwardAndEnds) {
  engine::run_app(
      [](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
        GtkWidget* window = h.backend.native_window("main");
        GdkWindow* gdk = gtk_widget_get_window(window);
        // The window manager takes a request to minimise once it manages the window.
        ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
        gtk_window_iconify(GTK_WINDOW(window));
        ASSERT_TRUE(h.wait([&] { return gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED; }));
        h.eval("main", "window.__firstLaunch = true; return 0;");

        // The second launch hands over to the running one and ends without a window of its own.
        EXPECT_EQ(h.command(VELMORA_DEMO_PROGRAM), 0);
        EXPECT_TRUE(h.wait([&] {
          return !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) && gtk_window_is_active(GTK_WINDOW(window));
        }));
        EXPECT_EQ(h.app.windows().size(), 1u);
        // The same page, not a new one.
        EXPECT_EQ(*h.eval("main", "return window.__firstLaunch === true;"), true);
      },
      {.single_instance = true, .edition = velmora::Edition::demo});
}

// A second launch can reach the running one while its window is on screen and the engine
// not yet up (a double click on the launcher): the window comes forward, and the pages
// still start in the application's own engine context, with its data, its sandbox and its
// trust, once it is made.
TEST(Window, ALaunchThatArrivesBeforeTheEngineIsUpOnlyBringsTheWindowForward) {
  bool arrived = false;
  engine::RunOptions options;
  options.before_engine = [&] {
    // What the second launch's request does here: the application's activation.
    g_application_activate(g_application_get_default());
    arrived = true;
  };
  engine::run_app([&](Harness& h) {
    ASSERT_TRUE(arrived);
    h.wait_all_loaded();
    for (const char* label : {"main", "delivery_view", "admin_view", "pay_view"})
      EXPECT_EQ(webkit_web_view_get_context(h.backend.native_view(label)), h.backend.web_context()) << label;
    EXPECT_EQ(h.app.webviews().size(), 4u);
  }, options);
}

// The demo is a program of its own: started while the product runs, it opens a window of
// its own (its class and title say it is the demo) instead of handing over to the product,
// keeps its files in folders of its own, and ends cleanly on SIGINT from a terminal.
TEST(Window, TheDemoRunsBesideTheProductWithFoldersOfItsOwn) {
  engine::run_app(
      [](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
        h.eval("main", "window.__product = true; return 0;");
        // The demo's own home, so that what it writes can be seen.
        const std::string home = engine::temp_dir("demo-home");
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
        for (auto [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}})
          g_subprocess_launcher_setenv(launcher, variable, (home + "/" + folder).c_str(), TRUE);
        GError* error = nullptr;
        GSubprocess* demo = g_subprocess_launcher_spawn(launcher, &error, VELMORA_DEMO_PROGRAM, nullptr);
        g_object_unref(launcher);
        ASSERT_TRUE(demo) << error->message;
        bool ended = false;
        g_subprocess_wait_async(demo, nullptr, +[](GObject*, GAsyncResult*, gpointer p) { *static_cast<bool*>(p) = true; },
                                &ended);

        // Its window: found by its own class, titled as the demo.
        const std::string names = home + "/windows";
        EXPECT_TRUE(h.wait([&] {
          if (ended) return true;
          h.command("xdotool search --class '^com\\.velmora\\.ecosystem\\.Demo$' getwindowname %@ > " + names +
                    " 2>/dev/null");
          gchar* shown = nullptr;
          g_file_get_contents(names.c_str(), &shown, nullptr, nullptr);
          bool found = shown && std::string(shown).find("Velmora Ecosystem Workstation (Demo)\n") != std::string::npos;
          g_free(shown);
          return found;
        })) << "the demo opened no window of its own";
        EXPECT_FALSE(ended) << "the demo handed over to the product and ended";
        // The demo's files are in folders of its own; nothing goes where the product's are.
        for (const char* folder : {"data", "cache"}) {
          EXPECT_TRUE(h.wait([&] {
            return g_file_test((home + "/" + folder + "/com.velmora.ecosystem.Demo").c_str(), G_FILE_TEST_IS_DIR);
          })) << folder;
          EXPECT_FALSE(g_file_test((home + "/" + folder + "/com.velmora.ecosystem").c_str(), G_FILE_TEST_EXISTS)) << folder;
        }

        // SIGINT ends it cleanly, with status 0; the product runs on, untouched.
        g_subprocess_send_signal(demo, SIGINT);
        EXPECT_TRUE(h.wait([&] { return ended; }));
        EXPECT_TRUE(g_subprocess_get_if_exited(demo));
        EXPECT_EQ(g_subprocess_get_exit_status(demo), 0);
        if (!ended) {
          g_subprocess_force_exit(demo);
          h.wait([&] { return ended; });
        }
        g_object_unref(demo);
        EXPECT_FALSE(h.backend.exiting());
        EXPECT_EQ(*h.eval("main", "return window.__product === true;"), true);
      },
      {.single_instance = true});
}

// Whether bubblewrap can make the namespaces the engine's sandbox asks for: a container or a
// bare root made by debootstrap may refuse them. Asked here by a trial of our own rather
// than of the product, so that the product's answer is checked, not repeated.
bool machine_can_sandbox() {
  g_autofree char* bwrap = g_find_program_in_path("bwrap");
  g_autofree char* proxy = g_find_program_in_path("xdg-dbus-proxy");
  if (!bwrap || !proxy) return false;
  std::string trial = std::string(bwrap) +
                      " --ro-bind / / --unshare-user-try --unshare-pid --unshare-ipc --unshare-net --unshare-uts"
                      " --unshare-cgroup-try --die-with-parent true";
  gint status = -1;
  return g_spawn_command_line_sync(trial.c_str(), nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

// Where bubblewrap can make a sandbox, every page of the window runs inside it: each web
// process sits in a process namespace of its own. Where it cannot, the pages still load,
// without it, and the test says so and skips the rest.
TEST(Window, PagesRunInTheSandbox) {
  const bool can_sandbox = machine_can_sandbox();
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    EXPECT_EQ(webkit_web_context_get_sandbox_enabled(h.backend.web_context()), can_sandbox);
    if (!can_sandbox) return;
    auto pid_namespace = [](const std::string& pid) {
      g_autofree char* target = g_file_read_link(("/proc/" + pid + "/ns/pid").c_str(), nullptr);
      return std::string(target ? target : "");
    };
    const std::string own = pid_namespace("self");
    // Only this process's own web processes count: other programs may run pages too.
    auto ours = [](std::string pid) {
      for (int depth = 0; depth < 16 && pid != "0" && pid != "1"; ++depth) {
        if (pid == std::to_string(getpid())) return true;
        gchar* stat = nullptr;
        if (!g_file_get_contents(("/proc/" + pid + "/stat").c_str(), &stat, nullptr, nullptr)) return false;
        std::string text(stat);
        g_free(stat);
        std::size_t close = text.rfind(')');
        if (close == std::string::npos) return false;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        rest >> state >> pid;
      }
      return false;
    };
    int web_processes = 0, sandboxed = 0;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    ASSERT_TRUE(proc);
    while (const char* name = g_dir_read_name(proc)) {
      gchar* comm = nullptr;
      if (!g_file_get_contents((std::string("/proc/") + name + "/comm").c_str(), &comm, nullptr, nullptr)) continue;
      bool web = g_str_has_prefix(comm, "WebKitWebProces");
      g_free(comm);
      if (!web || !ours(name)) continue;
      ++web_processes;
      std::string ns = pid_namespace(name);
      if (!ns.empty() && ns != own) ++sandboxed;
    }
    g_dir_close(proc);
    EXPECT_GE(web_processes, 4);
    EXPECT_EQ(sandboxed, web_processes);
  });
  if (!can_sandbox)
    GTEST_SKIP() << "bubblewrap cannot make the engine's sandbox on this machine (a container or a bare root "
                    "refuses its namespaces): the pages loaded without it, as the product lets them";
}

// Where the machine cannot make the sandbox, the pages still load, and the user is told:
// once on a bar over the portal on show, and in the About panel. The test plays such a
// machine by a search path without bubblewrap.
TEST(Window, WithoutTheSandboxTheUserIsToldWhereTheyLook) {
  std::string bin = engine::temp_dir("no-bwrap");
  const std::string path = g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin";
  gchar** folders = g_strsplit(path.c_str(), ":", -1);
  for (gchar** folder = folders; *folder; ++folder) {
    GDir* dir = g_dir_open(*folder, 0, nullptr);
    if (!dir) continue;
    while (const char* name = g_dir_read_name(dir)) {
      if (g_strcmp0(name, "bwrap") == 0) continue;
      std::string link = bin + "/" + name;
      if (!g_file_test(link.c_str(), G_FILE_TEST_EXISTS)) (void)symlink((std::string(*folder) + "/" + name).c_str(), link.c_str());
    }
    g_dir_close(dir);
  }
  g_strfreev(folders);
  g_setenv("PATH", bin.c_str(), TRUE);
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    EXPECT_FALSE(webkit_web_context_get_sandbox_enabled(h.backend.web_context()));
    GtkWidget* bar = h.backend.native_notice("delivery_view", "no-sandbox");
    ASSERT_TRUE(bar);
    EXPECT_NE(engine::notice_text(bar).find("without the web engine's sandbox"), std::string::npos);
    // It follows the portal on show until the user closes it.
    velmora::switch_portal(h.app, "admin");
    EXPECT_EQ(h.backend.native_notice("delivery_view", "no-sandbox"), nullptr);
    bar = h.backend.native_notice("admin_view", "no-sandbox");
    ASSERT_TRUE(bar);
    h.click_widget(engine::notice_button(bar, ""));
    EXPECT_TRUE(h.wait([&] { return h.backend.native_notice("admin_view", "no-sandbox") == nullptr; }));
    velmora::switch_portal(h.app, "pay");
    EXPECT_EQ(h.backend.native_notice("pay_view", "no-sandbox"), nullptr);

    GtkWindow* window = GTK_WINDOW(h.backend.native_window("main"));
    g_action_group_activate_action(G_ACTION_GROUP(gtk_window_get_application(window)), "about", nullptr);
    GtkAboutDialog* about = nullptr;
    ASSERT_TRUE(h.wait([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* l = toplevels; l; l = l->next)
        if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) about = GTK_ABOUT_DIALOG(l->data);
      g_list_free(toplevels);
      return about != nullptr;
    }));
    EXPECT_NE(std::string(gtk_about_dialog_get_comments(about)).find("without the engine's sandbox"), std::string::npos);
    gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_CLOSE);
  });
  g_setenv("PATH", path.c_str(), TRUE);
}

}  // namespace
