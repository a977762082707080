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
  static const char* const steps[] = {"allow", "deny", "switch_portal", "open_admin_product_edit", "open_url", "upgrade"};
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
NavigationVerdict upgrade(std::string address) { return {NavigationStep::upgrade, std::move(address)}; }

TEST(NavigationPolicy, DecidesByTheExactHostAndReadsActionLinks) {
  struct Case {
    const char* label;
    std::string url;
    NavigationVerdict expected;
  };
  const Case cases[] = {
      // The own origin, whatever the path, query or fragment; the parser's canonical form
      // is what is compared, so case, tabs, line breaks and a backslash that the engine
      // reads the same way do not move the page anywhere else.
      {"delivery_view", "https://delivery.velmora.test/orders?x=1#top", allow()},
      {"delivery_view", "https://delivery.velmora.test:443/", allow()},
      {"delivery_view", "https://DELIVERY.Velmora.TEST/", allow()},
      {"delivery_view", "https://deli\tvery.velmora.\ntest/a", allow()},
      {"delivery_view", "https://delivery.velmora.test\\evil.com", allow()},
      {"delivery_view", "https://delivery.velmora.test/\xff", allow()},
      {"admin_view", "https://admin.velmora.test/#product-edit/P-1042", allow()},
      // Plain http on the own host is loaded over https instead, as for a host on a
      // browser's HSTS list; another port or scheme of the own host is another site.
      {"delivery_view", "http://delivery.velmora.test/orders?x=1#top", upgrade("https://delivery.velmora.test/orders?x=1#top")},
      {"delivery_view", "http://delivery.velmora.test:80/", upgrade("https://delivery.velmora.test/")},
      {"delivery_view", "http://delivery.velmora.test:8443/", browser("http://delivery.velmora.test:8443/")},
      {"delivery_view", "https://delivery.velmora.test:8443/", browser("https://delivery.velmora.test:8443/")},
      {"delivery_view", "ftp://delivery.velmora.test/", browser("ftp://delivery.velmora.test/")},
      {"delivery_view", "wss://delivery.velmora.test/", browser("wss://delivery.velmora.test/")},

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

TEST(NavigationPolicy, ThePortalHostsAreReachedOverHttpsOnly) {
  EXPECT_EQ(velmora::build_config(unit::launch_options()).https_only_hosts,
            (std::vector<std::string>{"delivery.velmora.test", "admin.velmora.test", "pay.velmora.test"}));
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
      // A mail address waits until the engine says the main frame asked for it (a frame
      // gets no hand-off without the user); what nothing loads is decided at once.
      {"mailto:ops@velmora.test", any_frame, allowed, nothing},
      {"mailto:ops@velmora.test", main_frame, denied, {"open mailto:ops@velmora.test"}},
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

// The gate as a table: who may switch, open the editor, hand an address to the desktop or
// move the portal's own page.
TEST(NavigationGate, FramesAndHiddenPortalsActOnlyWithTheUser) {
  using enum NavigationTarget;
  using weft::NavigationSource;
  using velmora::Refusal;
  constexpr auto page = NavigationSource::page, other = NavigationSource::other, unknown = NavigationSource::unknown;
  struct Case {
    NavigationStep step;
    NavigationTarget target;
    NavigationSource source;
    bool gesture, on_show;
    Refusal expected;
  };
  const Case cases[] = {
      // Switching and the product editor: the page of the portal on show, and nobody else,
      // not even with a click (a click in a courier widget is not a click on a tab).
      {NavigationStep::switch_portal, main_frame, page, false, true, Refusal::none},
      {NavigationStep::switch_portal, any_frame, page, false, true, Refusal::none},
      {NavigationStep::switch_portal, main_frame, page, true, false, Refusal::hidden},
      {NavigationStep::switch_portal, main_frame, other, true, true, Refusal::not_the_page},
      {NavigationStep::switch_portal, main_frame, unknown, true, true, Refusal::not_the_page},
      {NavigationStep::open_admin_product_edit, main_frame, page, false, true, Refusal::none},
      {NavigationStep::open_admin_product_edit, new_window, page, true, false, Refusal::hidden},
      {NavigationStep::open_admin_product_edit, main_frame, other, true, true, Refusal::not_the_page},
      // The desktop: the page of the portal on show, and anyone with the user's gesture.
      {NavigationStep::open_url, main_frame, page, false, true, Refusal::none},
      {NavigationStep::open_url, any_frame, page, false, true, Refusal::none},
      {NavigationStep::open_url, main_frame, page, false, false, Refusal::hidden},
      {NavigationStep::open_url, main_frame, page, true, false, Refusal::none},
      {NavigationStep::open_url, main_frame, other, false, true, Refusal::no_gesture},
      {NavigationStep::open_url, any_frame, other, true, true, Refusal::none},
      // A main-frame load that names no document (a mail address) is the main frame's own;
      // before the engine has said which frame asks, it is nobody's.
      {NavigationStep::open_url, main_frame, unknown, false, true, Refusal::none},
      {NavigationStep::open_url, any_frame, unknown, false, true, Refusal::no_gesture},
      {NavigationStep::open_url, main_frame, unknown, false, false, Refusal::hidden},
      // The portal's own page moves only by its own documents, or by the user.
      {NavigationStep::allow, main_frame, page, false, false, Refusal::none},
      {NavigationStep::allow, main_frame, unknown, false, true, Refusal::none},
      {NavigationStep::allow, main_frame, other, false, true, Refusal::another_site},
      {NavigationStep::allow, new_window, other, false, true, Refusal::another_site},
      {NavigationStep::allow, main_frame, other, true, true, Refusal::none},
      {NavigationStep::upgrade, main_frame, other, false, true, Refusal::another_site},
      {NavigationStep::upgrade, main_frame, unknown, false, false, Refusal::none},
      {NavigationStep::allow, subframe, other, false, false, Refusal::none},
  };
  for (const Case& c : cases) {
    velmora::Requester who{c.source, c.gesture, c.on_show};
    EXPECT_EQ(velmora::gate(c.step, c.target, who), c.expected)
        << "step " << int(c.step) << ", target " << int(c.target) << ", source " << int(c.source) << ", gesture "
        << c.gesture << ", on show " << c.on_show;
  }
}

// The hook in a portal on show and in a hidden one, for what a frame of another site and
// the portal's own page ask: what reaches the desktop, the screen and the view.
TEST(NavigationHook, AFrameOrAHiddenPortalGetsNothingWithoutTheUser) {
  using enum NavigationTarget;
  using weft::NavigationSource;
  constexpr auto page = NavigationSource::page, other = NavigationSource::other, unknown = NavigationSource::unknown;
  struct Case {
    const char* label;
    std::string url;
    NavigationTarget target;
    NavigationSource source;
    bool gesture;
    NavigationDecision expected;
    std::vector<std::string> log;  // "open ..", "show ..", "load .."
  };
  const auto allowed = NavigationDecision::allow, denied = NavigationDecision::deny;
  const std::vector<std::string> nothing;
  const std::string to_pay = "velmora-action://switch-portal?url=pay";
  const std::string edit = "velmora-action://product-edit?url=%23orders%2Fdelete-all";
  const std::string browse = "velmora-action://open-url?url=https%3A%2F%2Fexample.com%2F";
  const Case cases[] = {
      // The delivery portal is on show. Its page's action links work, with or without a click.
      {"delivery_view", to_pay, any_frame, page, false, denied, {"show pay_view"}},
      {"delivery_view", browse, any_frame, page, false, denied, {"open https://example.com/"}},
      // An action link that the page did not send (a frame's) does nothing, click or not.
      {"delivery_view", to_pay, any_frame, unknown, true, denied, nothing},
      {"delivery_view", edit, main_frame, other, true, denied, nothing},
      {"delivery_view", browse, any_frame, unknown, false, denied, nothing},
      // A frame of another site sends the page to another portal, the editor or the
      // browser: nothing happens unless the user clicked, and even then no switch.
      {"delivery_view", "https://pay.velmora.test/", main_frame, other, false, denied, nothing},
      {"delivery_view", "https://pay.velmora.test/", main_frame, other, true, denied, nothing},
      {"delivery_view", "https://admin.velmora.test/#product-edit/x", main_frame, other, true, denied, nothing},
      {"delivery_view", "https://example.com/", main_frame, other, false, denied, nothing},
      {"delivery_view", "https://example.com/", main_frame, other, true, denied, {"open https://example.com/"}},
      {"delivery_view", "https://delivery.velmora.test/x", main_frame, other, false, denied, nothing},
      {"delivery_view", "https://delivery.velmora.test/x", new_window, other, false, denied, nothing},
      {"delivery_view", "https://delivery.velmora.test/x", main_frame, other, true, allowed, nothing},
      // The same from the page itself.
      {"delivery_view", "https://pay.velmora.test/", main_frame, page, false, denied, {"show pay_view"}},
      {"delivery_view", "https://example.com/", main_frame, page, false, denied, {"open https://example.com/"}},
      // A mail link clicked anywhere goes at once, in its safe form.
      {"delivery_view", "mailto:ops@velmora.test?attach=/etc/passwd&subject=DH-2291", any_frame, unknown, true, denied,
       {"open mailto:ops@velmora.test?subject=DH-2291"}},
      {"delivery_view", "tel:+880 1712-345678", any_frame, other, true, denied, {"open tel:+8801712345678"}},
      // Plain http on the own host: the view loads the https address instead.
      {"delivery_view", "http://delivery.velmora.test/orders", main_frame, unknown, false, denied,
       {"load https://delivery.velmora.test/orders"}},
      {"delivery_view", "http://delivery.velmora.test/orders", any_frame, page, false, allowed, nothing},
      // The admin portal is hidden: its page never switches, and hands on only with a click.
      {"admin_view", to_pay, any_frame, page, false, denied, nothing},
      {"admin_view", "https://pay.velmora.test/", main_frame, page, true, denied, nothing},
      {"admin_view", browse, any_frame, page, false, denied, nothing},
      {"admin_view", browse, any_frame, page, true, denied, {"open https://example.com/"}},
      {"admin_view", "mailto:ops@velmora.test", main_frame, unknown, false, denied, nothing},
      {"admin_view", "https://admin.velmora.test/next", main_frame, page, false, allowed, nothing},
  };
  for (const Case& c : cases) {
    TestBackend backend;
    unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
      app.state<velmora::NavigationGuard>()->log = [](const std::string&) {};
      EXPECT_EQ(b.test_webview(c.label)->navigate(c.url, c.target, c.source, c.gesture), c.expected)
          << c.label << " " << c.url << " source " << int(c.source) << " gesture " << c.gesture;
      b.run_pending();
      std::vector<std::string> log;
      for (const std::string& line : b.log) {
        bool kept = line.starts_with("open ") || line.starts_with("show ") || line.starts_with("load ");
        if (kept) log.push_back(line.starts_with("load ") ? "load " + line.substr(line.find(' ', 5) + 1) : line);
      }
      EXPECT_EQ(log, c.log) << c.label << " " << c.url << " source " << int(c.source) << " gesture " << c.gesture;
    });
  }
}

// A page that hands on addresses in a loop reaches the desktop once a second, and the log
// once in all.
TEST(NavigationHook, AtMostOneHandOffASecondPerViewAndOneLogLinePerView) {
  TestBackend backend;
  unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
    auto* guard = app.state<velmora::NavigationGuard>();
    std::int64_t now = 5000;
    std::vector<std::string> logged;
    guard->clock = [&] { return now; };
    guard->log = [&](const std::string& line) { logged.push_back(line); };
    const std::string link = "velmora-action://open-url?url=https%3A%2F%2Fexample.com%2F";
    for (int i = 0; i < 200; ++i) b.test_webview("delivery_view")->navigate(link, NavigationTarget::any_frame);
    EXPECT_EQ(b.ops("open").size(), 1u);
    // Another view has its own second; a hidden one needs a click.
    b.test_webview("pay_view")->navigate(link, NavigationTarget::any_frame, weft::NavigationSource::page, true);
    EXPECT_EQ(b.ops("open").size(), 2u);
    now += velmora::hand_off_interval_ms - 1;
    b.test_webview("delivery_view")->navigate(link, NavigationTarget::any_frame);
    EXPECT_EQ(b.ops("open").size(), 2u);
    now += 1;
    b.test_webview("delivery_view")->navigate(link, NavigationTarget::any_frame);
    EXPECT_EQ(b.ops("open").size(), 3u);
    // Every refusal of a view after its first goes unlogged, whatever the reason.
    b.test_webview("pay_view")->navigate(link, NavigationTarget::any_frame);
    b.test_webview("pay_view")->navigate("velmora-action://switch-portal?url=pay", NavigationTarget::any_frame);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("delivery_view"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("one address a second"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("pay_view"), std::string::npos) << logged[1];
  });
}

TEST(DesktopAddress, MailKeepsRecipientsAndFiveFieldsAndATelephoneOnlyItsNumber) {
  const std::string long_body(velmora::max_hand_off_bytes, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"http://example.com", "http://example.com/"},
      {"https://example.com/" + long_body, ""},
      {"mailto:ops@velmora.test", "mailto:ops@velmora.test"},
      // Only to, cc, bcc, subject and body, in any case, in the order given; a "+" is a
      // plus sign, not a space; every value written again from its bytes.
      {"mailto:ops@velmora.test?attach=/etc/passwd", "mailto:ops@velmora.test"},
      {"mailto:a@x.test?Subject=Order%20DH-2291&ATTACH=%2Fetc%2Fpasswd&Body=Hi+there&cc=b@x.test&attachment=x&X-Mailer=y",
       "mailto:a@x.test?subject=Order%20DH-2291&body=Hi%2Bthere&cc=b@x.test"},
      {"mailto:?to=a@x.test&to=b@x.test&bcc=c@x.test", "mailto:?to=a@x.test&to=b@x.test&bcc=c@x.test"},
      {"mailto:a@x.test?subject=%E0%A6%85%26attach%3D1", "mailto:a@x.test?subject=%E0%A6%85%26attach%3D1"},
      {"mailto:a+orders@x.test,%20b@x.test", "mailto:a%2Borders@x.test,%20b@x.test"},
      {"mailto:a@x.test#frag", "mailto:a@x.test"},
      // Recipients that could read as fields, however encoded, are not an address.
      {"mailto:a@x.test%3Fattach%3D%2Fetc%2Fpasswd", ""},
      {"mailto:a@x.test%26attach=x", ""},
      {"mailto:a@x.test?body=" + long_body, ""},
      // A telephone number: a leading "+" and digits, without separators and parameters.
      {"tel:+8801712345678", "tel:+8801712345678"},
      {"tel:+880 1712-345678", "tel:+8801712345678"},
      {"tel:(01712)%20345.678;ext=12?x=1#y", "tel:01712345678"},
      {"tel:*123%23", ""},
      {"tel:+880+17", ""},
      {"tel:call-me", ""},
      {"tel:;phone-context=x", ""},
      {"tel:+", ""},
      // Nothing else reaches the desktop.
      {"file:///etc/passwd", ""},
      {"smb://server/share", ""},
      {"about:blank", ""},
  };
  for (const auto& [text, expected] : cases) {
    auto address = weft::parse_url(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(velmora::desktop_address(*address).value_or(""), expected) << text;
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
