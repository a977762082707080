// The access rules in the real engine, against the stand-in portals: what the shell page,
// the portal pages and every other page may call through the bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "harness.h"
#include "velmora/commands.h"

namespace {

using engine::Harness;
using weft::Json;

// Most calls here go through the internal bridge global.
const std::string internal = "__WEFT_INTERNAL__";

Json refusal(const std::string& cmd) {
  return Json{{"ok", false}, {"error", "command " + cmd + " is not allowed for this page"}};
}

TEST(Access, TheShellPageMayCallEveryHostCommand) {
  std::string folder = engine::temp_dir("access-shell");
  engine::run_app(
      [](Harness& h) {
        h.wait_all_loaded();
        const std::pair<const char*, Json> calls[] = {
            {"switch_portal", {{"portal", "pay"}}},
            {"reload_portal", {{"portal", "admin"}}},
            {"print_portal", {{"portal", "admin"}}},
            {"open_external", {{"portal", "pay"}}},
            {"open_url", {{"url", "https://example.com/from-shell"}}},
            {"open_admin_product_edit", {{"targetUrl", "https://admin.velmora.test/#product-edit/P-1"}}},
            {"broadcast_ecosystem_auth", {{"token", "t"}, {"user", nullptr}, {"csrf", "c"}}},
            {"broadcast_ecosystem_logout", Json::object()},
            {"read_clipboard", Json::object()},
            {"insert_order", {{"text", "Order for 01712345678"}}},
            {"is_fullscreen", Json::object()},
            {"start_drag", Json::object()},
            {"get_app_version", Json::object()},
        };
        for (const auto& [cmd, args] : calls) {
          Json answer = invoke(h, "main", cmd, args, "__WEFT__.core");
          EXPECT_NE(answer, refusal(cmd)) << cmd;
        }
        EXPECT_EQ(invoke(h, "main", "get_app_version", Json::object(), "__WEFT__"), (Json{{"ok", true}, {"value", "1.0.0"}}));
      },
      {.print_folder = folder});
}

TEST(Access, TheDragRegionMarkerMovesTheWindow) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
    ASSERT_TRUE(h.wait_js("main", "document.readyState === 'complete'"));
    // The header carries the marker; a press in its gap left of the tabs moves the window.
    // The shell's own title bar handler asks for the same move, which the platform takes once.
    auto spot = h.eval("main", "const r = document.querySelector('header[data-weft-drag]').getBoundingClientRect(); "
                               "return [150, Math.round(r.top + r.height / 2)];");
    ASSERT_TRUE(spot && spot->is_array());
    weft::PhysicalPosition before = h.app.window("main")->outer_position().value();
    // xdotool works in screen coordinates.
    GtkWidget* window = h.backend.native_window("main");
    GtkAllocation content;
    gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    x += content.x + (*spot)[0].get<int>();
    y += content.y + (*spot)[1].get<int>();
    ASSERT_EQ(h.command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"), 0);
    // One page's calls are handled in order: once this answers, the marker's call has run.
    EXPECT_EQ(invoke(h, "main", "app.get_name", Json::object(), internal)["value"], "Velmora");
    // The same press asked again: the platform takes it once.
    Json again = invoke(h, "main", "window.start_drag", Json::object(), internal);
    // The move starts once the pointer has travelled a few pixels with the button held, and
    // the window follows from then on.
    auto moved = [&] {
      auto now = h.app.window("main")->outer_position();
      return now && !(*now == before);
    };
    for (int step = 0; step < 40 && !moved(); ++step) {
      ASSERT_EQ(h.command("xdotool mousemove_relative 3 2"), 0);
      h.wait(moved, 250);
    }
    ASSERT_EQ(h.command("xdotool mouseup 1"), 0);
    EXPECT_TRUE(moved()) << again;
  });
}

TEST(Access, PortalPagesPrintThemselvesAndCallOnlyGrantedBuiltins) {
  std::string folder = engine::temp_dir("access-print");
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        engine::clear_opened_in_browser();
        const std::pair<const char*, const char*> portals[] = {
            {"delivery_view", "Delivery Hub"}, {"admin_view", "Store Admin"}, {"pay_view", "Quick Pay"}};
        for (const auto& [label, name] : portals) {
          // A portal prints itself while it is on show.
          const std::string key(label, std::string_view(label).find('_'));
          velmora::switch_portal(h.app, key);
          EXPECT_EQ(invoke(h, label, "webview.print", Json::object(), internal), (Json{{"ok", true}, {"value", nullptr}})) << label;
          std::string text = engine::printed_text(h, folder, std::string(label) + "-");
          EXPECT_NE(text.find(name), std::string::npos) << label << ": " << text;

          const std::pair<const char*, Json> host_calls[] = {
              {"print_portal", {{"portal", ""}}},
              {"open_url", {{"url", "https://example.com/from-portal"}}},
              {"broadcast_ecosystem_auth", {{"token", "t"}, {"user", "u"}, {"csrf", "c"}}},
          };
          for (const auto& [cmd, args] : host_calls) {
            EXPECT_EQ(invoke(h, label, cmd, args, "__WEFT__.core"), refusal(cmd)) << label;
            EXPECT_EQ(invoke(h, label, cmd, args, internal), refusal(cmd)) << label;
          }
          EXPECT_EQ(invoke(h, label, "window.set_fullscreen", {{"fullscreen", true}}, internal), refusal("window.set_fullscreen"));
          EXPECT_EQ(invoke(h, label, "webview.size", Json::object(), internal)["value"], Json::parse(R"({"height":852.0,"width":1440.0})"));
          EXPECT_EQ(invoke(h, label, "path.join", {{"paths", {"/etc", "passwd"}}}, internal),
                    (Json{{"ok", false}, {"error", "path.join is not supported on this platform"}}));
        }
        // The shell page is refused the ungranted built-in as well.
        EXPECT_EQ(invoke(h, "main", "window.set_fullscreen", {{"fullscreen", true}}, internal), refusal("window.set_fullscreen"));

        // Nothing happened on the host: one page each printed, nothing opened, no login
        // pushed, the window as it was.
        int pdfs = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) pdfs += entry.path().extension() == ".pdf";
        EXPECT_EQ(pdfs, 3);
        EXPECT_TRUE(engine::opened_in_browser().empty());
        for (const auto& [label, name] : portals)
          EXPECT_EQ(*h.eval(label, "return __standin.calls.filter(c => c.fn === 'receiveEcosystemSync').length;"), Json(0));
        EXPECT_FALSE(h.app.window("main")->is_fullscreen());
      },
      {.print_folder = folder});
}

TEST(Access, PlainHttpFramesAndForgedCallsAreRefused) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    engine::clear_opened_in_browser();

    // A frame inside a portal page, on a subdomain of the parent domain, has no bridge.
    ASSERT_TRUE(h.wait_js("delivery_view", "__standin.frameReports.some(r => r.event === 'load')"));
    h.eval("delivery_view", "__standin.askFrame('internal', 'webview.print'); "
                            "__standin.askFrame('public', 'window.inner_size'); return 0;");
    EXPECT_TRUE(h.wait_js("delivery_view", "__standin.frameReports.filter(r => r.event === 'invoke').length === 2"));
    EXPECT_EQ(*h.eval("delivery_view", "return __standin.frameReports.filter(r => r.event === 'invoke').map(r => r.outcome);"),
              Json::parse(R"(["no-bridge","no-bridge"])"));

    // A page that rewrites the bridge globals and forges the bridge's own request event
    // is still judged by the page it is.
    auto forged = h.eval("admin_view", R"(
      try { window.__WEFT_INTERNAL__ = { invoke: () => Promise.resolve('forged') }; } catch (e) {}
      try { Object.defineProperty(window, '__WEFT__', { value: { invoke: () => Promise.resolve('forged') } }); } catch (e) {}
      const viaGlobal = await window.__WEFT_INTERNAL__.invoke('open_url', { url: 'https://example.com/rewritten' })
        .then(() => 'resolved', (e) => e.message);
      const viaEvent = await new Promise((done) => {
        document.addEventListener('weft:response', (e) => {
          const reply = JSON.parse(e.detail);
          if (reply.id === 424242) done(reply.ok ? 'resolved' : reply.error);
        });
        document.dispatchEvent(new CustomEvent('weft:request', { detail: JSON.stringify(
          { id: 424242, cmd: 'open_url', args: { url: 'https://example.com/forged' } }) }));
      });
      return [viaGlobal, viaEvent];)");
    ASSERT_TRUE(forged);
    EXPECT_EQ(*forged, (Json{"command open_url is not allowed for this page", "command open_url is not allowed for this page"}));

    // The same portal host over plain http matches neither pattern; the parent domain
    // itself over https matches the second. (The engine reaches the portal hosts over https
    // only: the test takes that away so that the http page loads at all.)
    h.forget_https_only();
    h.force_load("pay_view", "http://pay.velmora.test/");
    ASSERT_TRUE(h.wait_loaded("pay_view", "http://pay.velmora.test/"))
        << webkit_web_view_get_uri(h.backend.native_view("pay_view"));
    ASSERT_TRUE(h.wait_js("pay_view", "document.readyState === 'complete'"));
    EXPECT_EQ(invoke(h, "pay_view", "webview.print", Json::object(), internal), refusal("webview.print"));
    EXPECT_EQ(invoke(h, "pay_view", "window.inner_size", Json::object(), internal), refusal("window.inner_size"));
    EXPECT_EQ(invoke(h, "pay_view", "switch_portal", {{"portal", "pay"}}, internal), refusal("switch_portal"));

    h.force_load("pay_view", "https://velmora.test/");
    ASSERT_TRUE(h.wait_loaded("pay_view", "https://velmora.test/"));
    EXPECT_EQ(invoke(h, "pay_view", "window.inner_size", Json::object(), internal)["ok"], true);
    EXPECT_EQ(invoke(h, "pay_view", "switch_portal", {{"portal", "pay"}}, internal), refusal("switch_portal"));

    EXPECT_TRUE(engine::opened_in_browser().empty());
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
  });
}

}  // namespace
