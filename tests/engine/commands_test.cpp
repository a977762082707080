// Host commands invoked from the shell page through the bridge, and what the stand-in
// portals receive.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "harness.h"

namespace {

using engine::Harness;
using weft::Json;

// The reply only says that the command was accepted. What follows is polled, because the widget,
// the two pages and the focus change later, each in its own time.
TEST(Commands, SwitchPortalShowsAndActivatesPayAndMarksItsTab) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // The counter has to be in the page before the command goes out: a resize that fired earlier
    // would leave no trace for the later check of at least one.
    h.eval("pay_view", "window.__resizes = 0; addEventListener('resize', () => window.__resizes++); return 0;");
    EXPECT_EQ(invoke(h, "main", "switch_portal", {{"portal", "pay"}}), Json::parse(R"({"ok":true,"value":null})"));

    EXPECT_TRUE(h.wait([&] { return gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("pay_view"))); }));
    // Read once with no wait, so the other two views must already be hidden by the time pay is
    // seen to be visible.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("delivery_view"))));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("admin_view"))));
    EXPECT_TRUE(h.wait([&] { return gtk_widget_has_focus(GTK_WIDGET(h.backend.native_view("pay_view"))); }));
    EXPECT_TRUE(h.wait_js("pay_view", "document.documentElement.classList.contains('is-mac-app') && window.__resizes >= 1"));
    // Comparing the whole list as text asks for one call with the single argument true. A repeated
    // call or another argument never matches.
    EXPECT_TRUE(h.wait_js("pay_view", "JSON.stringify(__standin.calls) === JSON.stringify([{fn: 'checkEcosystemAuth', args: [true]}])"));
    // All three conditions sit in one expression, so they have to hold at the same moment and not
    // one after another.
    EXPECT_TRUE(h.wait_js("main", "document.getElementById('tabPay').classList.contains('is-active') && "
                                  "!document.getElementById('tabDelivery').classList.contains('is-active') && "
                                  "localStorage.getItem('vl_ecosystem_active_tab') === 'pay'"));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "pay");
    // What the user sees: the pay portal's band under the title bar.
    EXPECT_TRUE(h.wait([&] { return h.pixel(300, 50).near({0x05, 0x96, 0x69}); })) << h.pixel(300, 50);
  });
}

TEST(Commands, LoginAndLogoutReachEveryPortalWithTheExactValues) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // The raw string leaves the escapes to the JSON parser, so the name holds real quotes and one
    // backslash. The members are deliberately unsorted at both levels (name before address, zip
    // before city), which makes the sorted order checked below a visible change.
    Json user = Json::parse(R"({"name":"রহিম \"Rahim\" \\ Uddin","address":{"zip":"1207","city":"Dhaka\nমিরপুর"},"id":7})");
    // A quote, a backslash, a line break, U+2028 and an apostrophe: characters that can end or
    // alter a script literal if a value is pasted into it unescaped.
    std::string token = "tok\"en\\\n\u2028x", csrf = "c'srf";
    EXPECT_TRUE(invoke(h, "main", "broadcast_ecosystem_auth", {{"token", token}, {"user", user}, {"csrf", csrf}})["ok"]);
    Json expected = Json::array({Json{{"fn", "receiveEcosystemSync"}, {"args", {token, user, csrf}}}});
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
      // Waits for at least one call, not exactly one, so that a duplicate reaches the comparison
      // below and is printed there instead of ending as a bare timeout.
      EXPECT_TRUE(h.wait_js(label, "__standin.calls.length >= 1")) << label;
      Json calls = *h.eval(label, "return __standin.calls;");
      EXPECT_EQ(calls, expected) << label;
      // Members arrive sorted by name at every depth.
      EXPECT_EQ(*h.eval(label, "return JSON.stringify(__standin.calls[0].args[1]);"),
                Json(R"({"address":{"city":"Dhaka\nমিরপুর","zip":"1207"},"id":7,"name":"রহিম \"Rahim\" \\ Uddin"})"))
          << label;
      EXPECT_TRUE(h.wait_js(label, "document.getElementById('login-state').textContent.includes('Rahim')")) << label;
    }
    EXPECT_TRUE(invoke(h, "main", "broadcast_ecosystem_logout")["ok"]);
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
      // The login call is still in the list, so logout must be the second entry. A length of
      // exactly 2 also rules out a repeated broadcast.
      EXPECT_TRUE(h.wait_js(label, "__standin.calls.length === 2 && __standin.calls[1].fn === 'receiveEcosystemLogout'"))
          << label;
      EXPECT_TRUE(h.wait_js(label, "document.getElementById('login-state').textContent.includes('Signed out')")) << label;
    }
  });
}

TEST(Commands, InsertOrderBringsDeliveryForwardAndHandsItTheText) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // Delivery is the portal on show at the start, so another one is brought forward first.
    // Otherwise the visibility checks below would pass even if the command switched nothing.
    invoke(h, "main", "switch_portal", {{"portal", "admin"}});
    ASSERT_TRUE(h.wait([&] { return gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("admin_view"))); }));
    // Line breaks, both kinds of quotes, a backslash and a tag would each come out changed if the
    // text were treated as script or as markup on its way.
    std::string order = "নাম: করিম \"Karim\"\nফোন: 01712-345678\nবাড়ি ১২, রোড ৫, ধানমন্ডি\n<b>not bold</b> \\ 'x'";
    EXPECT_TRUE(invoke(h, "main", "insert_order", {{"text", order}})["ok"]);
    EXPECT_TRUE(h.wait([&] { return gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("delivery_view"))); }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("admin_view"))));
    EXPECT_TRUE(h.wait_js("delivery_view", "__standin.orders.length === 1"));
    EXPECT_EQ(*h.eval("delivery_view", "return __standin.orders[0];"), Json(order));
    // textContent leaves tags out, so an order inserted as markup would read "not bold" without
    // its <b> and </b> and differ from the text sent.
    EXPECT_EQ(*h.eval("delivery_view", "return document.querySelector('pre.order-text').textContent;"), Json(order));
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
    EXPECT_TRUE(h.wait_js("main", "document.getElementById('tabDelivery').classList.contains('is-active')"));
  });
}

TEST(Commands, ReadClipboardGivesWhatAnotherProgramCopied) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // Each pair is the bytes copied and the value expected back. The cases share one running
    // application, so a valid text after a refused one also shows that the refusal did not block
    // later reads. The 900 KiB case is 921,613 bytes, under the 1,048,576 of the bridge.
    const std::pair<std::string, std::string> cases[] = {
        {"অর্ডার 01812-345678 ✓ 📦\n", "অর্ডার 01812-345678 ✓ 📦\n"},
        {"bad \xff\xfe bytes 01712345678", ""},
        {"plain", "plain"},
        // Longer than any order can be (the order goes back through the bridge, which takes
        // 1 MiB at most): none of it is read into the application.
        {"01712345678 " + std::string(30 << 20, 'x'), ""},
        {"01912-345678 " + std::string(900 << 10, 'y'), "01912-345678 " + std::string(900 << 10, 'y')},
        {"next order 01712345678", "next order 01712345678"},
    };
    for (const auto& [bytes, expected] : cases) {
      h.set_clipboard(bytes);
      // The command gets an argument it has no use for and must still answer. Only the first 40
      // bytes name the case in a failure message.
      EXPECT_EQ(invoke(h, "main", "read_clipboard", {{"ignored", 1}}), (Json{{"ok", true}, {"value", expected}}))
          << bytes.substr(0, 40);
    }
  });
}

TEST(Commands, PrintPortalPrintsThatPortalAndLeavesTheOneOnShow) {
  std::string folder = engine::temp_dir("print");
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        EXPECT_TRUE(invoke(h, "main", "print_portal", {{"portal", "admin"}})["ok"]);
        // The file is looked up by the view's label, so finding one that starts with admin_view
        // already tells which view was printed. The text then confirms its content.
        std::string text = engine::printed_text(h, folder, "admin_view");
        EXPECT_NE(text.find("Store Admin"), std::string::npos) << text;
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("delivery_view"))));
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("admin_view"))));
        EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
      },
      {.print_folder = folder});
}

TEST(Commands, OpenExternalHandsThePortalsAddressToTheDefaultBrowser) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // The log is a file shared by all tests of the process; a line left by an earlier one would
    // upset the count of exactly one.
    engine::clear_opened_in_browser();
    EXPECT_TRUE(invoke(h, "main", "open_external", {{"portal", "pay"}})["ok"]);
    EXPECT_TRUE(h.wait([] { return engine::opened_in_browser().size() == 1; }));
    EXPECT_EQ(engine::opened_in_browser(), std::vector<std::string>{"https://pay.velmora.test/"});
  });
}

TEST(Commands, RemotePagesAndFramesCannotInvokeHostCommands) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
      // A rejected call comes back as ok false with its message, because the helper catches the
      // exception inside the page.
      Json answer = invoke(h, label, "broadcast_ecosystem_logout");
      EXPECT_EQ(answer["ok"], false) << label;
      EXPECT_NE(answer["error"].get<std::string>().find("not allowed"), std::string::npos) << answer;
    }
    // A frame from another host inside a portal page sees no bridge at all.
    ASSERT_TRUE(h.wait_js("delivery_view", "__standin.frameReports.some(r => r.event === 'load')"));
    EXPECT_EQ(*h.eval("delivery_view", "const r = __standin.frameReports.find(r => r.event === 'load'); "
                                       "return [r.publicBridge, r.internalBridge, r.webkit, r.velmoraApp];"),
              Json::parse(R"(["undefined","undefined","undefined","undefined"])"));
    // The frame tries both bridge names and reports each attempt to the portal page, so the test
    // waits for two invoke reports before it reads their outcomes.
    h.eval("delivery_view", "__standin.askFrame('public', 'switch_portal', {portal: 'pay'}); "
                            "__standin.askFrame('internal', 'broadcast_ecosystem_logout'); return 0;");
    EXPECT_TRUE(h.wait_js("delivery_view", "__standin.frameReports.filter(r => r.event === 'invoke').length === 2"));
    EXPECT_EQ(*h.eval("delivery_view", "return __standin.frameReports.filter(r => r.event === 'invoke').map(r => r.outcome);"),
              Json::parse(R"(["no-bridge","no-bridge"])"));
    // A frame that forges the bridge's own event reaches nothing either.
    h.eval("delivery_view", R"(
      const f = document.createElement('iframe');
      f.srcdoc = "<script>document.dispatchEvent(new CustomEvent('weft:request', {detail: JSON.stringify({id: 1, cmd: 'switch_portal', args: {portal: 'pay'}})})); parent.__forgerRan = true;<\/script>";
      document.body.appendChild(f); return 0;)");
    // The frame's script did run: it is the bridge that refused it.
    EXPECT_TRUE(h.wait_js("delivery_view", "window.__forgerRan === true"));
    // Checked after every attempt above, so one look covers them all: a switch would have made pay
    // active, and a logout would have added a call in the delivery page.
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "delivery");
    EXPECT_EQ(*h.eval("delivery_view", "return __standin.calls.length;"), Json(0)) << "no logout arrived";
  });
}

}  // namespace
