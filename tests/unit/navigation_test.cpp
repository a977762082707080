// The navigation policy of the portal views: the decision as a pure function, the hook
// that carries it out for each kind of navigation the engine reports, and the browser
// hand-off.
#include <gtest/gtest.h>

#include "velmora/commands.h"
#include "velmora/navigation.h"
#include "velmora/scripts.h"
#include "test_app.h"
#include "weft/testing/backend.h"

namespace velmora {
void PrintTo(const NavigationVerdict& v, std::ostream* os) {
  static const char* const steps[] = {"allow", "deny", "switch_portal", "open_admin_product_edit", "open_url"};
  *os << steps[int(v.step)] << " \"" << v.argument << "\"";
}
}  // namespace velmora

namespace {

using velmora::NavigationStep;
using velmora::NavigationVerdict;
using weft::NavigationDecision;
using weft::NavigationTarget;
using weft::testing::TestBackend;

const velmora::PortalHosts hosts{"delivery.velmora.test", "admin.velmora.test", "pay.velmora.test"};

NavigationVerdict allow() { return {NavigationStep::allow, {}}; }
NavigationVerdict deny() { return {NavigationStep::deny, {}}; }
NavigationVerdict to(std::string key) { return {NavigationStep::switch_portal, std::move(key)}; }
NavigationVerdict edit(std::string target) { return {NavigationStep::open_admin_product_edit, std::move(target)}; }
NavigationVerdict browser(std::string text) { return {NavigationStep::open_url, std::move(text)}; }

TEST(NavigationPolicy, DecidesByTheExactHostAndReadsActionLinks) {
  struct Case {
    const char* label;
    std::string url;
    NavigationVerdict expected;
  };
  const Case cases[] = {
      // The own host, whatever the scheme, port, path, query or fragment; the parser's
      // canonical form is what is compared, so case, tabs, line breaks and a backslash
      // that the engine reads the same way do not move the page anywhere else.
      {"delivery_view", "https://delivery.velmora.test/orders?x=1#top", allow()},
      {"delivery_view", "http://delivery.velmora.test:8443/", allow()},
      {"delivery_view", "https://DELIVERY.Velmora.TEST/", allow()},
      {"delivery_view", "https://deli\tvery.velmora.\ntest/a", allow()},
      {"delivery_view", "https://delivery.velmora.test\\evil.com", allow()},
      {"delivery_view", "https://delivery.velmora.test/\xff", allow()},
      {"admin_view", "https://admin.velmora.test/#product-edit/P-1042", allow()},

      // Other portals: a switch, which loads the address nowhere; a product-edit address
      // on the admin host opens the editor with the full serialization.
      {"delivery_view", "https://pay.velmora.test/links/7", to("pay")},
      {"admin_view", "https://delivery.velmora.test/", to("delivery")},
      {"pay_view", "https://admin.velmora.test/products", to("admin")},
      {"pay_view", "https://admin.velmora.test/Product-Edit", to("admin")},
      {"delivery_view", "https://admin.velmora.test/#product-edit/P-1042",
       edit("https://admin.velmora.test/#product-edit/P-1042")},
      {"delivery_view", "http://Admin.velmora.test:81/x?product-edit", edit("http://admin.velmora.test:81/x?product-edit")},

      // Hosts that only look like a portal's go to the browser, never into the view.
      {"delivery_view", "https://x.delivery.velmora.test/", browser("https://x.delivery.velmora.test/")},
      {"delivery_view", "https://notdelivery.velmora.test/", browser("https://notdelivery.velmora.test/")},
      {"delivery_view", "https://delivery.velmora.test.evil.com/", browser("https://delivery.velmora.test.evil.com/")},
      {"delivery_view", "https://velmora.test/", browser("https://velmora.test/")},
      {"delivery_view", "https://delivery.velmora.test./", browser("https://delivery.velmora.test./")},
      {"delivery_view", "https://delivery.velmora.test@evil.com/", browser("https://delivery.velmora.test@evil.com/")},
      {"delivery_view", "https://evil.com\\@delivery.velmora.test/", browser("https://evil.com/@delivery.velmora.test/")},
      {"delivery_view", "https://d\xd0\xb5livery.velmora.test/", browser("https://xn--dlivery-7gg.velmora.test/")},
      {"delivery_view", "https://xn--dlivery-7gg.velmora.test/", browser("https://xn--dlivery-7gg.velmora.test/")},
      {"delivery_view", "https://0x7f.0.0.1/", browser("https://127.0.0.1/")},
      {"delivery_view", "https://example.com/\xff", browser("https://example.com/%EF%BF%BD")},
      // No host at all, or the empty host of a file address: the browser's to judge.
      {"delivery_view", "about:blank", browser("about:blank")},
      {"pay_view", "data:text/html,<b>hi</b>", browser("data:text/html,<b>hi</b>")},
      {"delivery_view", "file:///etc/passwd", browser("file:///etc/passwd")},
      {"delivery_view", "mailto:ops@velmora.test", browser("mailto:ops@velmora.test")},
      // A label that names no portal has no host of its own.
      {"main", "https://delivery.velmora.test/", to("delivery")},
      {"main", "about:blank", browser("about:blank")},

      // Action links: refused in every view; the first "url" pair, form-decoded, is the
      // parameter, and the action name compares exactly.
      {"delivery_view", "velmora-action://open-url?url=https%3A%2F%2Fexample.com%2Fa%20b",
       browser("https://example.com/a b")},
      {"admin_view", "velmora-action://open-url?url=a+b%2Bc&url=second", browser("a b+c")},
      {"pay_view", "velmora-action://open-url?other=1&u%72l=%FFok", browser("\xef\xbf\xbdok")},
      {"delivery_view", "velmora-action://switch-portal?url=pay", to("pay")},
      {"delivery_view", "velmora-action://switch-portal?url=Admin", to("Admin")},
      {"delivery_view", "velmora-action://product-edit?url=shop-admin.html%23product-edit%2FP-7",
       edit("shop-admin.html#product-edit/P-7")},
      {"admin_view", "velmora-action://product-edit?url=%23product-edit%2FP-7", edit("#product-edit/P-7")},
      {"delivery_view", "velmora-action://Open-URL?url=https%3A%2F%2Fexample.com%2F", deny()},
      {"delivery_view", "VELMORA-ACTION://open-url?url=x", browser("x")},
      {"delivery_view", "velmora-action://open-url?url=", deny()},
      {"delivery_view", "velmora-action://open-url?url", deny()},
      {"delivery_view", "velmora-action://open-url", deny()},
      {"delivery_view", "velmora-action://open-url?URL=x", deny()},
      {"delivery_view", "velmora-action:open-url?url=x", deny()},
      {"delivery_view", "velmora-action://print?url=x", deny()},
      {"delivery_view", "velmora-action://delivery.velmora.test/?url=x", deny()},
  };
  for (const Case& c : cases) {
    auto target = weft::parse_url(c.url);
    ASSERT_TRUE(target) << c.url;
    EXPECT_EQ(velmora::decide_navigation(c.label, *target, hosts), c.expected) << c.label << " -> " << c.url;
  }
}

TEST(NavigationPolicy, WithoutConfiguredHostsNothingIsAnyonesOwn) {
  const velmora::PortalHosts none{};
  for (const char* url : {"about:blank", "file:///x", "https://delivery.velmora.test/"}) {
    auto target = weft::parse_url(url);
    EXPECT_EQ(velmora::decide_navigation("delivery_view", *target, none).step, NavigationStep::open_url) << url;
  }
}

// What each kind of navigation that the engine reports comes to in the delivery view,
// and what the host did on the way.
TEST(NavigationHook, FramesLoadInPlaceAndTheMainFrameIsKeptOnItsPortal) {
  struct Case {
    std::string url;
    NavigationTarget target;
    NavigationDecision expected;
    std::vector<std::string> log;  // "open ..", "show ..", "load .."
  };
  using enum NavigationTarget;
  const auto allowed = NavigationDecision::allow, denied = NavigationDecision::deny;
  const std::vector<std::string> nothing;
  const std::string widget = "https://frame.velmora.test/?portal=delivery";
  const Case cases[] = {
      // A third-party widget, a payment frame on another portal, an editor's frames: the
      // engine has not said which frame, and a frame may load them.
      {widget, any_frame, allowed, nothing},
      {widget, subframe, allowed, nothing},
      {"https://pay.velmora.test/checkout", any_frame, allowed, nothing},
      {"https://pay.velmora.test/checkout", subframe, allowed, nothing},
      {"about:blank", any_frame, allowed, nothing},
      {"about:srcdoc", any_frame, allowed, nothing},
      {"blob:https://delivery.velmora.test/0b3c", any_frame, allowed, nothing},
      {"data:text/html,x", any_frame, allowed, nothing},
      // The main frame: another site goes to the browser, another portal is a switch.
      {widget, main_frame, denied, {"open " + widget}},
      {"https://pay.velmora.test/checkout", main_frame, denied, {"show pay_view"}},
      {"https://delivery.velmora.test/orders", main_frame, allowed, nothing},
      // What no frame loads is decided at once.
      {"mailto:ops@velmora.test", any_frame, denied, {"open mailto:ops@velmora.test"}},
      {"file:///etc/passwd", any_frame, denied, nothing},
      {"velmora-action://switch-portal?url=pay", any_frame, denied, {"show pay_view"}},
      {"velmora-action://open-url?url=https%3A%2F%2Fexample.com%2F", any_frame, denied, {"open https://example.com/"}},
      {"velmora-action://Open-URL?url=https%3A%2F%2Fexample.com%2F", any_frame, denied, nothing},
      // A new window never opens: the own host loads in the view itself, the rest is
      // handed on.
      {"https://delivery.velmora.test/print?id=7", new_window, allowed, {"load https://delivery.velmora.test/print?id=7"}},
      {"https://example.com/rates", new_window, denied, {"open https://example.com/rates"}},
      {"https://admin.velmora.test/#product-edit/P-1", new_window, denied, {"show admin_view"}},
      {"about:blank", new_window, denied, nothing},
      // Something the parser refuses goes nowhere.
      {"https://exa mple.com/", main_frame, denied, nothing},
  };
  for (const Case& c : cases) {
    TestBackend backend;
    unit::with_app(backend, [&](weft::App&, TestBackend& b) {
      EXPECT_EQ(b.test_webview("delivery_view")->navigate(c.url, c.target), c.expected) << c.url;
      std::vector<std::string> log;
      for (const std::string& line : b.log) {
        bool kept = line.starts_with("open ") || line.starts_with("show ") || line.starts_with("load ");
        if (kept) log.push_back(line.starts_with("load ") ? "load " + line.substr(line.find(' ', 5) + 1) : line);
      }
      EXPECT_EQ(log, c.log) << c.url;
    });
  }
}

TEST(NavigationHook, AProductEditLinkFromDeliveryOpensTheEditorAfterTheSwitch) {
  TestBackend backend;
  unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
    const std::string target = "https://admin.velmora.test/#product-edit/P-1042";
    EXPECT_EQ(b.test_webview("delivery_view")->navigate(target), NavigationDecision::deny);
    std::vector<std::string> evaluated = b.ops("evaluate");
    ASSERT_EQ(evaluated.size(), 3u);
    EXPECT_EQ(evaluated[0], "admin_view " + std::string(velmora::activation_script));
    EXPECT_EQ(evaluated[1], "main " + velmora::tab_sync_script("admin"));
    EXPECT_EQ(evaluated[2], "admin_view " + velmora::product_edit_script(target));
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "admin");
    EXPECT_EQ(b.test_webview("admin_view")->url(), "https://admin.velmora.test") << "the admin page is not reloaded";

    // Without the admin view there is only the switch.
    b.remove_webview("admin_view");
    b.clear_log();
    velmora::open_admin_product_edit(app, target);
    for (const std::string& line : b.ops("evaluate")) EXPECT_FALSE(line.starts_with("admin_view")) << line;
  });
}

TEST(OpenUrl, TrimsUnicodeWhiteSpaceAndHandsOverOnlyWebMailAndPhoneAddresses) {
  // The whole White_Space set, in UTF-8.
  const std::string spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
                                "\xe2\x80\x80", "\xe2\x80\x85", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (const std::string& space : spaces) {
    TestBackend backend;
    unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
      velmora::open_url(app, space + space + "https://example.com/" + space);
      velmora::open_url(app, space);
      EXPECT_EQ(b.ops("open"), std::vector<std::string>{"https://example.com/"}) << testing::PrintToString(space);
    });
  }

  const std::pair<std::string, std::string> cases[] = {
      {"HTTPS://Example.COM/a b", "https://example.com/a%20b"},
      {"http://example.com", "http://example.com/"},
      {"mailto:ops@velmora.test", "mailto:ops@velmora.test"},
      {"tel:+8801712345678", "tel:+8801712345678"},
      // Dropped: an option, no address, or an address the desktop would hand to a local
      // program or file.
      {"", ""},
      {"-https://example.com/", ""},
      {"\xc2\xa0--help", ""},
      {"/orders/7", ""},
      {"example.com", ""},
      {"file:///etc/passwd", ""},
      {"about:blank", ""},
      {"data:text/html,<b>x</b>", ""},
      {"javascript:alert(1)", ""},
      {"smb://server/share", ""},
      {"steam://run/1", ""},
      {"\xe2\x80\x8bhttps://example.com/", ""},  // a zero-width space is not white space
      {"https://exa mple.com/", ""},
  };
  for (const auto& [text, opened] : cases) {
    TestBackend backend;
    unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
      velmora::open_url(app, text);
      EXPECT_EQ(b.ops("open"), opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{opened}) << text;
    });
  }
}

// Logins, logouts and orders go only to a view whose page is on its portal's own https
// origin, as a hostile page that moved its view elsewhere would otherwise receive them.
TEST(PortalPushes, ReachOnlyViewsOnTheirPortalsOwnHttpsOrigin) {
  TestBackend backend;
  unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
    b.test_webview("delivery_view")->set_url("http://delivery.velmora.test/");
    b.test_webview("admin_view")->set_url("https://evil.example/admin.velmora.test");
    b.test_webview("pay_view")->set_url("https://pay.velmora.test/links?x=1");
    velmora::broadcast_ecosystem_auth(app, "token", nullptr, "csrf");
    velmora::broadcast_ecosystem_logout(app);
    for (const std::string& line : b.ops("evaluate")) EXPECT_TRUE(line.starts_with("pay_view ")) << line;
    EXPECT_EQ(b.ops("evaluate").size(), 2u);

    b.clear_log();
    velmora::insert_order(app, "01712-345678");
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "delivery");
    for (const std::string& line : b.ops("evaluate")) EXPECT_EQ(line.find("postMessage"), std::string::npos) << line;

    b.clear_log();
    b.test_webview("delivery_view")->set_url("https://delivery.velmora.test:8443/");
    velmora::insert_order(app, "01712-345678");
    for (const std::string& line : b.ops("evaluate")) EXPECT_EQ(line.find("postMessage"), std::string::npos) << line;

    b.clear_log();
    b.test_webview("delivery_view")->set_url("https://delivery.velmora.test/orders");
    velmora::insert_order(app, "01712-345678");
    EXPECT_EQ(b.ops("evaluate").back(), "delivery_view " + velmora::order_message_script("01712-345678",
                                                                                          "https://delivery.velmora.test"));
  });
}

}  // namespace
