// The portal init script in the real engine, inside the stand-in portals: the flags, the
// action links that window opening and page script produce, the product-editor opener,
// printing through the built-in, and the branding of each portal.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <regex>

#include "harness.h"
#include "velmora/commands.h"
#include "velmora/scripts.h"

namespace {

using engine::Harness;
using weft::Json;

const char* const portal_views[] = {"delivery_view", "admin_view", "pay_view"};

// The logo's data URI, as the program carries it.
const std::string& logo() {
  static const std::string uri = [] {
    std::smatch match;
    const std::string& script = velmora::portal_init_script();
    std::regex_search(script, match, std::regex("'(data:image/png;base64,[A-Za-z0-9+/=]+)'"));
    return match.size() > 1 ? match[1].str() : std::string();
  }();
  return uri;
}

// Puts the logo into the page as `__logo`, for scripts that compare with it.
void share_logo(Harness& h, const std::string& label) {
  ASSERT_FALSE(logo().empty());
  ASSERT_TRUE(h.eval(label, "window.__logo = " + Json(logo()).dump() + "; return true;")) << label;
}

// Reloads the portal page and waits until the new document's own scripts have run.
void reload(Harness& h, const std::string& label) {
  ASSERT_TRUE(h.eval(label, "window.__standinFirstScript = null; location.reload(); return true;")) << label;
  ASSERT_TRUE(h.wait_js(label, "window.__standinFirstScript && window.__standin && document.readyState === 'complete'"))
      << label;
}

// The init script brands the spots a page adds during the first fifteen seconds of its
// document, by the page's own clock, which starts with the document. Reloads the portal
// page and runs `body` (which adds spots and gives what became of them) in the new document
// at once, with `__logo` defined; gives its result once it ran in a document younger than
// fourteen seconds. A busy machine that aged the document before the body ran has the page
// reloaded again: the test waits for a young document instead of counting on one.
std::optional<Json> in_young_document(Harness& h, const std::string& label, const std::string& body) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    reload(h, label);
    if (testing::Test::HasFatalFailure()) return std::nullopt;
    auto run = h.eval(label, "window.__logo = " + Json(logo()).dump() + "; const at = performance.now();" +
                                 "const result = await (async () => {" + body + "})(); return [at, result];");
    if (!run || !run->is_array() || run->size() != 2) return std::nullopt;
    if ((*run)[0].get<double>() < 14000) return (*run)[1];
  }
  ADD_FAILURE() << "no document of " << label << " was younger than fourteen seconds in five reloads";
  return std::nullopt;
}

const std::string action_scheme = "velmora-action://";

// The action links the view asked for since it started, in order.
std::vector<std::string> action_links(Harness& h, const std::string& label) {
  std::vector<std::string> links;
  for (const std::string& uri : engine::navigation_requests(h, label))
    if (uri.rfind(action_scheme, 0) == 0) links.push_back(uri);
  return links;
}

// Runs `body` in the page, then asks for a marker navigation in a later task and waits until
// the view has asked for it: every link the body produced was asked for before the marker.
// Gives the body's result and the links it produced.
std::pair<Json, std::vector<std::string>> links_of(Harness& h, const std::string& label, const std::string& body) {
  static int markers = 0;
  std::size_t before = action_links(h, label).size();
  auto result = h.eval(label, body);
  std::string marker = action_scheme + "test-marker?url=" + std::to_string(++markers);
  h.eval(label, "location.href = " + Json(marker).dump() + "; return null;");
  std::vector<std::string> links;
  bool seen = h.wait([&] {
    links = action_links(h, label);
    return std::find(links.begin() + long(before), links.end(), marker) != links.end();
  });
  EXPECT_TRUE(seen) << "the marker navigation never came";
  std::vector<std::string> produced;
  for (std::size_t i = before; i < links.size() && links[i] != marker; ++i) produced.push_back(links[i]);
  return {result.value_or(Json("the script failed")), produced};
}

TEST(Inject, FlagsAreSetBeforeThePagesFirstScriptInPortalTopFramesOnly) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    for (const char* label : portal_views) {
      SCOPED_TRACE(label);
      auto first = h.eval(label, "return [__standinFirstScript.isMacApp, __standinFirstScript.velmoraApp];");
      EXPECT_EQ(first, Json::array({true, true}));
      // The globals of the bridge half; the branding half adds none.
      EXPECT_EQ(h.eval(label, R"(return [typeof print, typeof open, typeof sendVelmoraAction,
          window.sendVelmoraAction === sendVelmoraAction, typeof navigateToProductEdit,
          typeof LOGO_DATA_URI, typeof injectAppStyles, typeof updateLogos];)"),
                Json::array({"function", "function", "function", true, "function", "undefined", "undefined",
                             "undefined"}));

      // The frame from another host inside the page sees none of it.
      ASSERT_TRUE(h.wait_js(label, "__standin.frameReports.some((r) => r.event === 'load')"));
      EXPECT_EQ(h.eval(label, R"(const r = __standin.frameReports.find((r) => r.event === 'load');
          return [r.macApp, r.velmoraApp, r.rootClass.includes('is-mac-app')];)"),
                Json::array({"undefined", "undefined", false}));
    }

    // Each new document gets its own run: after a reload the flags are there again first.
    reload(h, "delivery_view");
    EXPECT_EQ(h.eval("delivery_view", "return [__standinFirstScript.isMacApp, __standinFirstScript.velmoraApp];"),
              Json::array({true, true}));

    // The shell page never gets the script.
    EXPECT_EQ(h.eval("main", R"(return [typeof __IS_MAC_APP__, typeof __VELMORA_APP__, typeof sendVelmoraAction,
        typeof navigateToProductEdit, !!document.getElementById('velmora-mac-app-style'),
        document.documentElement.classList.contains('is-mac-app')];)"),
              Json::array({"undefined", "undefined", "undefined", "undefined", false, false}));
  });
}

TEST(Inject, WindowOpeningAndPageScriptProduceActionLinks) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // What kind of object open() gave back.
    const std::string kind = R"(const kind = (w) => {
        if (w === null || typeof w !== 'object') return String(w);
        const keys = Object.keys(w).join(',');
        if (keys === 'close,focus') return 'stub';
        if (keys === 'location,opener,close,focus,_loc' && w.opener === null) return 'dummyTab';
        return keys;
      };
    )";
    struct Case {
      const char* name;
      const char* script;
      Json result;
      std::vector<std::string> links;
    };
    const Case cases[] = {
        {"an absolute link with #product-edit goes to the editor, not the browser",
         "return kind(open('https://admin.velmora.test/#product-edit/P-1042', '_blank', 'noopener'));",
         "stub",
         {"velmora-action://product-edit?url=https%3A%2F%2Fadmin.velmora.test%2F%23product-edit%2FP-1042"}},
        {"a relative product-edit link, trimmed; space and plus are escaped",
         "return kind(open('  shop-admin.html#product-edit/P 7+x\\n'));",
         "stub",
         {"velmora-action://product-edit?url=shop-admin.html%23product-edit%2FP%207%2Bx"}},
        {"a link starting with // gets https: in front",
         "return kind(open('//example.com/track/DH-2291'));",
         "stub",
         {"velmora-action://open-url?url=https%3A%2F%2Fexample.com%2Ftrack%2FDH-2291"}},
        {"non-ASCII text is escaped as UTF-8; the unreserved marks stay",
         "return kind(open('http://example.com/a?q=\u09ac&x=1~*()!\\'-_.'));",
         "stub",
         {"velmora-action://open-url?url=http%3A%2F%2Fexample.com%2Fa%3Fq%3D%E0%A6%AC%26x%3D1~*()!'-_."}},
        {"a scheme in capitals matches no rule", "return kind(open('HTTPS://EXAMPLE.COM/x'));", "dummyTab", {}},
        {"relative paths, the blank page, other schemes, blanks and non-strings open nothing",
         "return [open('/orders/7'), open('about:blank'), open('javascript:void 0'), open('   '), open(42), open()]"
         ".map(kind);",
         Json::array({"dummyTab", "dummyTab", "dummyTab", "dummyTab", "dummyTab", "dummyTab"}),
         {}},
        {"an empty window whose location is then set to an absolute link",
         "const w = open(); w.location = ' https://example.com/label/DH-2292 '; return [kind(w), w.location];",
         Json::array({"dummyTab", " https://example.com/label/DH-2292 "}),
         {"velmora-action://open-url?url=https%3A%2F%2Fexample.com%2Flabel%2FDH-2292"}},
        {"an empty window whose location is then set to a relative path only stores it",
         "const w = open(''); w.location = 'labels/DH-2292'; const a = [w.location, w._loc];"
         "w.location = 7; return a.concat([w.location]);",
         Json::array({"labels/DH-2292", "labels/DH-2292", 7}),
         {}},
        {"location.href on the returned object sends nothing; a stub has no location",
         "const tab = open(); tab.location.href = 'https://example.com/x';"
         "const stub = open('https://example.com/y'); let threw = false;"
         "try { stub.location.href = 'https://example.com/z'; } catch (e) { threw = e instanceof TypeError; }"
         "return [tab.location, threw];",
         Json::array({"", true}),
         {"velmora-action://open-url?url=https%3A%2F%2Fexample.com%2Fy"}},
        {"sendVelmoraAction with no parameter ends in url=",
         "return sendVelmoraAction('switch-portal');",
         nullptr,
         {"velmora-action://switch-portal?url="}},
        {"sendVelmoraAction with a parameter a page gives",
         "return sendVelmoraAction('switch-portal', 'pay');",
         nullptr,
         {"velmora-action://switch-portal?url=pay"}},
    };
    for (const char* label : portal_views) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(label) + ": " + c.name);
        auto [result, links] = links_of(h, label, kind + c.script);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(links, c.links);
      }
      // None of it moved the page.
      EXPECT_EQ(h.eval(label, "return location.pathname + location.search;"), "/") << label;
    }
  });
}

TEST(Inject, TheProductEditorOpenerSetsTheHashAndLetsThePageHandleIt) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // The admin stand-in defines handleHash and also listens for "hashchange".
    struct Case {
      const char* link;
      const char* hash;
      const char* editing;  // what the page's editor shows, as JSON
    };
    const Case cases[] = {
        {"https://admin.velmora.test/shop-admin.html#product-edit/P-1043#preview", "#product-edit/P-1043", "\"P-1043\""},
        {"product-edit/P-1044", "#product-edit/P-1044", "\"P-1044\""},
        {"", "", "null"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.link);
      auto result = h.eval("admin_view", "const calls = __standin.calls.length; navigateToProductEdit(" +
                                             Json(c.link).dump() + ");" +
                                             "return [location.hash, __standin.calls.slice(calls).map((c) => c.fn), "
                                             "__standin.editing];");
      EXPECT_EQ(result, Json::array({c.hash, Json::array({"handleHash"}), Json::parse(c.editing)}));
    }
    // A page with both handles each change twice: handleHash above, and the engine's own
    // "hashchange" event, one for each of the three changes.
    EXPECT_TRUE(h.wait_js("admin_view", "__standin.hashchanges === 3"));
    EXPECT_EQ(h.eval("admin_view", "return __standin.hashchanges;"), 3);

    // The delivery stand-in has no handleHash: the opener raises "hashchange" itself, with no
    // addresses, and the engine's own event follows.
    auto events = h.eval("delivery_view", R"(
        window.__events = [];
        addEventListener('hashchange', (e) => __events.push([e instanceof HashChangeEvent, e.newURL]));
        navigateToProductEdit('https://delivery.velmora.test/#track/DH-2291');
        return __events.slice();)");
    EXPECT_EQ(events, Json::parse(R"([[true, ""]])"));
    EXPECT_TRUE(h.wait_js("delivery_view", "__events.length === 2"));
    EXPECT_EQ(h.eval("delivery_view", "return [location.hash, __events[1][1]];"),
              Json::array({"#track/DH-2291", "https://delivery.velmora.test/#track/DH-2291"}));
  });
}

TEST(Inject, PrintPrintsThePortalThroughTheBuiltInAndNothingElse) {
  std::string folder = engine::temp_dir("inject-print");
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        const std::pair<const char*, const char*> portals[] = {
            {"delivery_view", "Delivery Hub"}, {"admin_view", "Store Admin"}, {"pay_view", "Quick Pay"}};
        for (const auto& [label, name] : portals) {
          SCOPED_TRACE(label);
          // A portal prints while it is on show: the built-in's own promise comes back, and
          // it resolves.
          velmora::switch_portal(h.app, std::string(label, std::string_view(label).find('_')));
          EXPECT_EQ(h.eval(label, "const p = print(); return [p instanceof Promise, await p];"),
                    Json::array({true, nullptr}));
          std::string text = engine::printed_text(h, folder, std::string(label) + "-");
          EXPECT_NE(text.find(name), std::string::npos) << text;
        }
        // Hidden, it prints nothing: the promise says why.
        EXPECT_EQ(h.eval("admin_view", "return await print().then(() => 'printed', (e) => e.message);"),
                  Json("a web view prints only while it is on show"));
        // One print each: the page's own print and the host-command fallback never ran.
        int pdfs = 0;
        GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
        ASSERT_TRUE(dir);
        while (const char* file = g_dir_read_name(dir)) pdfs += g_str_has_suffix(file, ".pdf") ? 1 : 0;
        g_dir_close(dir);
        EXPECT_EQ(pdfs, 3);
      },
      {.print_folder = folder});
}

// The print override's other steps, which the application's views never reach since both
// bridges are always there: a view of the test's own with the script and no bridge, whose
// page puts in bridges of its own that record what they are asked.
TEST(Inject, PrintFallsBackToTheHostBridgeAndWithoutOneDoesNothing) {
  engine::run_app([](Harness& h) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(velmora::portal_init_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_user_content_manager(content)));
    g_object_unref(content);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    struct Case {
      const char* name;
      const char* bridges;  // script that sets up the page's bridges
      Json outcome;         // [what print() returned, the calls the bridges saw]
    };
    const Case cases[] = {
        {"no bridge: nothing is printed", "", Json::parse(R"(["undefined", []])")},
        {"the host bridge's core namespace", "window.__WEFT__ = { invoke: record('top'), core: { invoke: record('core') } };",
         Json::parse(R"(["promise", [["core", "print_portal", {"portal": ""}]]])")},
        {"the host bridge without a core namespace", "window.__WEFT__ = { invoke: record('top'), core: {} };",
         Json::parse(R"(["promise", [["top", "print_portal", {"portal": ""}]]])")},
        {"an internal bridge that throws at once hands over to the host bridge",
         "window.__WEFT_INTERNAL__ = { invoke() { calls.push(['internal']); throw new Error('gone'); } };"
         "window.__WEFT__ = { invoke: record('top') };",
         Json::parse(R"(["promise", [["internal"], ["top", "print_portal", {"portal": ""}]]])")},
        {"a later rejection of the built-in does not",
         "window.__WEFT_INTERNAL__ = { invoke: (cmd, args) => { calls.push(['internal', cmd, args === undefined]);"
         " return Promise.reject(new Error('refused')); } };"
         "window.__WEFT__ = { invoke: record('top') };",
         Json::parse(R"(["promise", [["internal", "webview.print", true]]])")},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      bool loaded = false;
      gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                                          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                                        }),
                                        &loaded);
      webkit_web_view_load_html(view, "<!doctype html><title>probe</title><p>probe</p>", "https://probe.invalid/");
      ASSERT_TRUE(h.wait([&] { return loaded; }));
      g_signal_handler_disconnect(view, handler);
      auto outcome = h.eval(view, std::string(R"(
          const calls = [];
          const record = (name) => (cmd, args) => { calls.push([name, cmd, args]); return Promise.resolve(null); };
          )") + c.bridges + R"(
          const p = print();
          if (p) p.catch(() => {});
          await new Promise((r) => setTimeout(r, 0));
          return [p instanceof Promise ? 'promise' : String(p), calls];)");
      EXPECT_EQ(outcome, c.outcome);
    }
    gtk_widget_destroy(window);
    g_object_unref(view);
  });
}

TEST(Inject, SwitchingButtonsAreHiddenBeforeFirstPaintAndEveryBrandSpotShowsTheLogo) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    const std::pair<const char*, const char*> own_spots[] = {
        {"delivery_view", ".brand-mark.has-logo > img:only-child"},
        {"admin_view", "img.sa-dash-avatar"},
        {"pay_view", "img.vl-header-logo-img"},
    };
    for (const auto& [label, spot] : own_spots) {
      SCOPED_TRACE(label);
      share_logo(h, label);
      // When the page's first script ran, with the switching links above it parsed, the
      // style element already stood before the page's markup: its rules apply from the
      // links' first paint.
      EXPECT_EQ(h.eval(label, R"(const f = __standinFirstScript;
          return [f.styleBeforeHead, f.switchers];)"),
                Json::array({true, 2}));
      EXPECT_EQ(h.eval(label, R"(const style = document.getElementById('velmora-mac-app-style');
          const rules = Array.from(style.sheet.cssRules);
          return [document.querySelectorAll('style#velmora-mac-app-style').length,
                  document.documentElement.classList.contains('is-mac-app'),
                  style.textContent.split('\n').length, rules.length,
                  rules.every((r) => r.style.length > 0 &&
                      Array.from(r.style).every((p) => r.style.getPropertyPriority(p) === 'important')),
                  Array.from(document.querySelectorAll('.app-switch a')).map((a) => getComputedStyle(a).display)];)"),
                Json::parse(R"([1, true, 6, 6, true, ["none", "none"]])"));
      // The portal's own brand spot and its stored settings carry the logo.
      EXPECT_TRUE(h.wait_js(label, std::string("document.querySelector('") + spot + "').src === __logo"));
      EXPECT_EQ(h.eval(label, "return JSON.parse(localStorage.getItem('velmora_brand_settings_v1')).logoImage === __logo;"),
                true);
    }

    // Spots a page builds while the document is young, caught as they are added.
    const std::string data_gif = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
    auto spots = in_young_document(h, "delivery_view", R"(
        const box = document.createElement('div');
        box.id = 'fixtures';
        box.innerHTML = `
          <div class="brand-mark has-logo" id="monogram"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="">V</div>
          <div class="brand-mark has-logo" id="loaded"><img id="loaded-img" src="/logo.svg" alt=""></div>
          <div class="brand-mark has-logo" id="uploaded"><img id="uploaded-img" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt=""></div>
          <div class="brand-mark" id="plain"><span>Rupsha</span></div>
          <img class="sa-dash-avatar" id="avatar-loaded" src="/avatar.svg">
          <img class="sa-dash-avatar" id="avatar-uploaded" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
          <img class="vl-header-logo-img" id="header-empty">
          <img class="vl-header-logo-img" id="header-uploaded" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">`;
        document.body.append(box);
        const name = (src) => src === __logo ? 'logo' : src;
        await new Promise((r) => setTimeout(r, 0));
        const marks = {};
        for (const mark of box.querySelectorAll('.brand-mark')) {
          const imgs = mark.querySelectorAll('img');
          marks[mark.id] = [mark.classList.contains('has-logo'), mark.childNodes.length, imgs.length,
                            imgs.length ? name(imgs[0].src) : '', imgs.length ? imgs[0].id : '',
                            imgs.length ? [imgs[0].alt, imgs[0].getAttribute('width'), imgs[0].getAttribute('height')] : []];
        }
        const images = {};
        for (const img of box.querySelectorAll('.sa-dash-avatar, .vl-header-logo-img')) images[img.id] = name(img.src);
        return [marks, images];)");
    Json logo_img = Json::array({"Velmora", "36", "36"});
    Json expected_marks = {
        {"monogram", Json::array({true, 1, 1, "logo", "", logo_img})},
        {"loaded", Json::array({true, 1, 1, "logo", "loaded-img", Json::array({"", nullptr, nullptr})})},
        {"uploaded", Json::array({true, 1, 1, data_gif, "uploaded-img", Json::array({"", nullptr, nullptr})})},
        {"plain", Json::array({true, 1, 1, "logo", "", logo_img})},
    };
    Json expected_images = {{"avatar-loaded", "logo"},
                            {"avatar-uploaded", data_gif},
                            {"header-empty", "logo"},
                            {"header-uploaded", data_gif}};
    ASSERT_TRUE(spots && spots->is_array());
    EXPECT_EQ((*spots)[0], expected_marks);
    EXPECT_EQ((*spots)[1], expected_images);
  });
}

TEST(Inject, StoredBrandSettingsTakeTheLogoAndKeepTheirOtherMembers) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    const std::string uploaded = "data:image/png;base64,iVBORw0KGgo=";
    struct Case {
      const char* name;
      std::string stored;
      Json other_members;  // null: the stored text must stay exactly as it was
    };
    const Case cases[] = {
        {"a logo loaded from an address", R"({"shopName":"Rupsha","logoImage":"https://cdn.example.com/l.png","extra":{"a":[1,2]}})",
         Json::parse(R"({"shopName":"Rupsha","extra":{"a":[1,2]}})")},
        {"no logo", R"({"hotline":"01712-345678"})", Json::parse(R"({"hotline":"01712-345678"})")},
        {"a logo that is not text", R"({"logoImage":5,"currency":"BDT"})", Json::parse(R"({"currency":"BDT"})")},
        {"an uploaded logo", R"({"logoImage":")" + uploaded + R"(","shopName":"Rupsha"})", nullptr},
        {"settings that do not parse", "{not json", nullptr},
    };
    share_logo(h, "delivery_view");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // What the script left in storage before the page's own scripts ran.
      ASSERT_TRUE(h.eval("delivery_view",
                         "localStorage.setItem('velmora_brand_settings_v1', " + Json(c.stored).dump() + "); return true;"));
      reload(h, "delivery_view");
      auto stored = h.eval("delivery_view", "return __standinFirstScript.brandSettings;");
      ASSERT_TRUE(stored && stored->is_string());
      if (c.other_members.is_null()) {
        EXPECT_EQ(*stored, c.stored);
        continue;
      }
      Json settings = Json::parse(stored->get<std::string>(), nullptr, false);
      ASSERT_TRUE(settings.is_object()) << *stored;
      EXPECT_EQ(settings.value("logoImage", ""), logo());
      settings.erase("logoImage");
      EXPECT_EQ(settings, c.other_members);
    }
  });
}

TEST(Inject, ABrandSpotBuiltAfterFifteenSecondsKeepsThePortalsOwnImage) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // One script adds a spot and reports it once the observer, if any, has had its turn.
    const std::string add_spot = R"(
        const img = document.createElement('img');
        img.className = 'vl-header-logo-img';
        img.src = '/logo.svg';
        const mark = document.createElement('div');
        mark.className = 'brand-mark';
        mark.textContent = 'V';
        const button = document.createElement('a');
        button.className = 'sa-admin-app-btn';
        button.textContent = 'Store Admin';
        document.body.append(img, mark, button);
        await new Promise((r) => setTimeout(r, 0));
        return [img.src === __logo, mark.querySelectorAll('img').length, getComputedStyle(button).display];)";
    // While the document is young, the page's new spot is caught (in a fresh document: the
    // first one may have aged while the application started).
    EXPECT_EQ(in_young_document(h, "pay_view", add_spot), Json::array({true, 1, "none"}));
    // Later, the portal's own image stays; the hiding rule still applies, being a style rule.
    // The init script ran before the page's first script, so its watch has ended fifteen
    // seconds after that script's time; one second more lets the page's loop run the end.
    ASSERT_TRUE(h.wait_js("pay_view", "performance.now() > __standinFirstScript.at + 16000", 60000));
    EXPECT_EQ(h.eval("pay_view", add_spot), Json::array({false, 0, "none"}));
  });
}

// The share of a rectangle of a portal view (page pixels) that the screen shows in the logo's
// violet: blue well above green, red above green. The stand-ins' own brand images have none
// of it: the delivery monogram is blue on white, the admin avatar pink and crimson, the pay
// logo amber and white, and the bands behind them are blue, crimson and green.
double logo_violet_share(Harness& h, double left, double top, double width, double height) {
  int violet = 0, all = 0;
  for (int y = int(top) + 1; y < int(top + height) - 1; y += 2)
    for (int x = int(left) + 1; x < int(left + width) - 1; x += 2, ++all) {
      engine::Rgb c = h.pixel(x, 48 + y);
      if (c.b >= 140 && c.r >= c.g + 30 && c.b >= c.g + 80) ++violet;
    }
  return all ? double(violet) / all : 0;
}

// What the user sees of the branding: with each portal on show, the screen draws the Velmora
// logo at the portal's brand spot, where the stand-in page has an image of its own. The
// pictures are kept for people to look at (docs/ holds the ones the README shows).
TEST(Inject, TheScreenShowsTheLogoAtEachPortalsBrandSpot) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    struct Portal {
      const char* key;
      const char* label;
      const char* spot;
    };
    const Portal portals[] = {{"delivery", "delivery_view", ".band .brand-mark"},
                              {"admin", "admin_view", "img.sa-dash-avatar"},
                              {"pay", "pay_view", "img.vl-header-logo-img"}};
    for (const Portal& p : portals) {
      SCOPED_TRACE(p.label);
      velmora::switch_portal(h.app, p.key);
      ASSERT_TRUE(h.wait([&] { return h.app.webview(p.label)->visible(); }));
      // Every image has been decoded, the courier frame has loaded, the title bar marks the
      // portal, and both pages have drawn two frames since.
      ASSERT_TRUE(h.wait_js(p.label, "Array.from(document.images).every((i) => i.complete) && "
                                     "__standin.frameReports.some((r) => r.event === 'load')"));
      ASSERT_TRUE(h.wait_js("main", std::string("document.querySelector('.portal-tab.is-active[data-portal=\"") + p.key +
                                        "\"]')"));
      for (const char* view : {p.label, "main"})
        ASSERT_TRUE(h.eval(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"));
      auto box = h.eval(p.label, std::string("const r = document.querySelector('") + p.spot +
                                     "').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
      ASSERT_TRUE(box && box->is_array() && box->size() == 4) << p.spot;
      const double left = (*box)[0].get<double>(), top = (*box)[1].get<double>();
      const double width = (*box)[2].get<double>(), height = (*box)[3].get<double>();
      ASSERT_GE(width, 20) << p.spot;
      ASSERT_GE(height, 20) << p.spot;
      // The logo's strokes cover a fifth of the spot (0.20 to 0.21 measured on each portal);
      // without the branding the share is 0. A tenth leaves room for scaling and rounding.
      double share = 0;
      EXPECT_TRUE(h.wait([&] { return (share = logo_violet_share(h, left, top, width, height)) >= 0.1; }))
          << "share of the logo's violet at " << p.spot << ": " << share;
      h.screenshot(engine::screenshot_dir() + "/branding-" + p.key + ".png");
    }
  });
}

}  // namespace
