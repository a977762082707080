// The workstation under trouble and on the desktop: our page for a portal that cannot be
// reached, reloads after a page's process ends or hangs, the portals' notifications and
// the remembered print setup; the decisions alone, then wired to the in-memory backend.
#include <gtest/gtest.h>

#include <functional>

#include "test_app.h"
#include "velmora/commands.h"
#include "velmora/desktop.h"

namespace {

using weft::LoadError;
using weft::testing::TestBackend;

const velmora::PortalTable portals = velmora::make_portal_table(unit::launch_options().portals);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the page for a portal that cannot be reached

TEST(UnreachablePage, OnlyRealFailuresGetOurPage) {
  const std::pair<LoadError, bool> cases[] = {
      {LoadError::offline, true},    {LoadError::host_not_found, true}, {LoadError::refused, true},
      {LoadError::timed_out, true},  {LoadError::insecure, true},       {LoadError::failed, true},
      // Another navigation, a download or a policy decision stopped the load on purpose.
      {LoadError::cancelled, false}, {LoadError::interrupted, false},
  };
  for (auto [kind, shown] : cases) EXPECT_EQ(velmora::shows_unreachable_page(kind), shown) << int(kind);
}

TEST(UnreachablePage, NamesThePortalAndTheErrorAndOffersTryAgain) {
  weft::LoadFailure failure{"https://admin.velmora.test/orders", LoadError::refused, "Connection refused"};
  std::string page = velmora::unreachable_page("Store Admin", failure, "https://admin.velmora.test/orders");
  EXPECT_TRUE(contains(page, "<h1>Store Admin cannot be reached</h1>"));
  EXPECT_TRUE(contains(page, "<p>The portal&#39;s server did not accept the connection."));
  EXPECT_TRUE(contains(page, ">Try again</button>"));
  EXPECT_TRUE(contains(page, "window.location.replace(\"https://admin.velmora.test/orders\")"));
  EXPECT_TRUE(contains(page, "Connection refused"));
  EXPECT_TRUE(contains(page, "prefers-color-scheme: dark"));
}

TEST(UnreachablePage, EngineTextAndAddressCannotBreakOutOfThePage) {
  // The engine's message quotes what the server or the address said.
  weft::LoadFailure failure{"https://pay.velmora.test/", LoadError::failed, "<img src=x onerror=alert(1)> & \"q\""};
  std::string page = velmora::unreachable_page("Quick Pay", failure, "https://pay.velmora.test/</script><b>\"");
  EXPECT_FALSE(contains(page, "<img"));
  EXPECT_TRUE(contains(page, "&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;"));
  EXPECT_FALSE(contains(page, "</script><b>"));
  EXPECT_TRUE(contains(page, "\\u003c/script>\\u003cb>\\\""));
}

TEST(UnreachablePage, EveryErrorHasItsOwnPlainWords) {
  std::set<std::string_view> seen;
  for (LoadError kind : {LoadError::offline, LoadError::host_not_found, LoadError::refused, LoadError::timed_out,
                         LoadError::insecure, LoadError::failed}) {
    std::string_view words = velmora::plain_words(kind);
    EXPECT_FALSE(words.empty());
    EXPECT_TRUE(seen.insert(words).second) << words;
  }
}

TEST(UnreachablePage, TryAgainStaysOnThePortalsOwnOrigin) {
  const velmora::Portal& delivery = portals[0];
  const std::pair<const char*, const char*> cases[] = {
      {"https://delivery.velmora.test/orders?id=7#top", "https://delivery.velmora.test/orders?id=7#top"},
      {"https://DELIVERY.velmora.test", "https://delivery.velmora.test/"},
      // Anything else (another host, plain http, a port, nonsense) goes to the start page.
      {"https://admin.velmora.test/", "https://delivery.velmora.test/"},
      {"http://delivery.velmora.test/", "https://delivery.velmora.test/"},
      {"https://delivery.velmora.test:8443/", "https://delivery.velmora.test/"},
      {"javascript:alert(1)", "https://delivery.velmora.test/"},
      {"", "https://delivery.velmora.test/"},
  };
  for (auto [failed, expected] : cases) EXPECT_EQ(velmora::retry_address(delivery, failed), expected) << failed;
}

// A failed load of any other address (a link that was the browser's business, another site
// with a bad certificate) leaves the portal's page as it was.
TEST(UnreachablePage, StandsOnlyForThePortalsOwnOrigin) {
  const velmora::Portal& pay = portals[2];
  struct Case {
    const char* url;
    LoadError kind;
    bool ours;
  };
  const Case cases[] = {
      {"https://pay.velmora.test/", LoadError::refused, true},
      {"https://pay.velmora.test/receipt?id=7#top", LoadError::insecure, true},
      {"https://PAY.velmora.test", LoadError::timed_out, true},
      {"https://pay.velmora.test/", LoadError::cancelled, false},
      {"https://pay.velmora.test/", LoadError::interrupted, false},
      {"https://untrusted.velmora.test/rates", LoadError::insecure, false},
      {"https://example.com/", LoadError::host_not_found, false},
      {"https://admin.velmora.test/", LoadError::refused, false},
      {"https://pay.velmora.test.evil.example/", LoadError::insecure, false},
      {"http://pay.velmora.test/", LoadError::refused, false},
      {"https://pay.velmora.test:8443/", LoadError::refused, false},
      {"about:blank", LoadError::failed, false},
      {"", LoadError::failed, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmora::stands_for_portal(pay, {c.url, c.kind, ""}), c.ours) << c.url << " " << int(c.kind);
}

// ---- a page that stops answering, ends, or would send a form again

TEST(Unanswering, OnlyTheTitleBarPageMayBeEndedUnasked) {
  const std::pair<const char*, bool> cases[] = {
      {"main", true},      {"delivery_view", false}, {"admin_view", false}, {"pay_view", false},
      {"Main", false},     {"main ", false},         {"", false},           {"report_view", false},
  };
  for (auto [label, may] : cases) EXPECT_EQ(velmora::may_end_unasked(label), may) << label;
}

TEST(FormResend, OnlySendAgainSendsTheFormAgain) {
  using weft::ResendAnswer;
  const std::pair<std::string_view, ResendAnswer> cases[] = {
      {"send", ResendAnswer::send},
      {"load", ResendAnswer::load_without_sending},
      {weft::notice_closed, ResendAnswer::cancel},
      // Other bars' buttons, the labels rather than the ids, near misses.
      {"reload", ResendAnswer::cancel},
      {"wait", ResendAnswer::cancel},
      {"Send again", ResendAnswer::cancel},
      {"SEND", ResendAnswer::cancel},
      {"send ", ResendAnswer::cancel},
  };
  for (auto [choice, answer] : cases) EXPECT_EQ(velmora::resend_answer(choice), answer) << choice;
}

TEST(FormResend, TheBarsSayWhatHappenedAndOfferTheirChoices) {
  weft::Notice unanswering = velmora::unanswering_notice("Quick Pay");
  EXPECT_EQ(unanswering.text, "Quick Pay is not answering.");
  EXPECT_EQ(unanswering.buttons.size(), 2u);
  EXPECT_EQ(unanswering.buttons[0].label, "Wait");
  EXPECT_EQ(unanswering.buttons[1].label, "Reload");
  EXPECT_FALSE(unanswering.closable) << "waiting is the way to put it aside";
  weft::Notice reloaded = velmora::reloaded_notice("Store Admin");
  EXPECT_EQ(reloaded.text, "Store Admin stopped and was reloaded.");
  EXPECT_TRUE(reloaded.buttons.empty());
  EXPECT_TRUE(reloaded.closable);
  weft::Notice resend = velmora::resend_notice();
  EXPECT_EQ(resend.text, "This page was the answer to a form. Send it again?");
  ASSERT_EQ(resend.buttons.size(), 2u);
  EXPECT_EQ(resend.buttons[0].label, "Send again");
  EXPECT_EQ(velmora::resend_answer(resend.buttons[0].id), weft::ResendAnswer::send);
  EXPECT_EQ(resend.buttons[1].label, "Load without sending");
  EXPECT_EQ(velmora::resend_answer(resend.buttons[1].id), weft::ResendAnswer::load_without_sending);
  for (const weft::Notice* n : {&unanswering, &reloaded, &resend}) EXPECT_TRUE(weft::check_notice(*n)) << n->id;
}

// ---- reloads after a page's process ends

TEST(Recovery, FirstReloadAtOnceThenDoublingUpToAMinute) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 0},     {1, 1000},   {2, 2000},   {3, 4000},
                                                 {6, 32000}, {7, 60000},  {8, 60000},  {4000000000u, 60000}};
  for (auto [in_a_row, delay] : cases) EXPECT_EQ(velmora::reload_delay_ms(in_a_row), delay) << in_a_row;
}

TEST(Recovery, EndsInQuickSuccessionBackOffAndAPageThatHeldStartsOver) {
  velmora::Recovery recovery;
  EXPECT_EQ(recovery.on_end(1000), 0u);
  EXPECT_EQ(recovery.on_end(3000), 1000u);
  EXPECT_EQ(recovery.on_end(6000), 2000u);
  EXPECT_EQ(recovery.on_end(10000), 4000u);
  // Up for a minute after its last reload (at 14 s): the next end is a first one again.
  EXPECT_EQ(recovery.on_end(10000 + 4000 + velmora::recovered_after_ms), 0u);
  EXPECT_EQ(recovery.on_end(10000 + 4000 + velmora::recovered_after_ms + 500), 1000u);
}

// ---- notifications

TEST(Notifications, OnlyThePortalOriginsMayNotify) {
  const std::vector<std::string> expected{"https://delivery.velmora.test", "https://admin.velmora.test",
                                          "https://pay.velmora.test"};
  EXPECT_EQ(velmora::notification_origins(portals), expected);
  EXPECT_EQ(velmora::build_config(unit::launch_options()).notification_origins, expected);
}

TEST(Notifications, AViewNotifiesOnlyFromItsOwnPortalsDocument) {
  struct Case {
    const char* label;
    const char* url;
    const char* id;  // null: not shown
  };
  const Case cases[] = {
      {"delivery_view", "https://delivery.velmora.test/orders", "delivery"},
      {"pay_view", "https://pay.velmora.test/", "pay"},
      // A portal view on another portal's document, the shell, the frame host, plain http.
      {"delivery_view", "https://admin.velmora.test/", nullptr},
      {"main", "velmora://app/index.html", nullptr},
      {"admin_view", "https://frame.velmora.test/", nullptr},
      {"admin_view", "http://admin.velmora.test/", nullptr},
      {"admin_view", "", nullptr},
  };
  for (const Case& c : cases) {
    auto shown = velmora::portal_notification(portals, c.label, c.url, {"New order", "#1042", "", c.url});
    ASSERT_EQ(shown.has_value(), c.id != nullptr) << c.label << " " << c.url;
    if (shown) {
      EXPECT_EQ(shown->id, c.id);
      EXPECT_EQ(shown->title, "New order");
      EXPECT_EQ(shown->body, "#1042");
    }
  }
}

TEST(Notifications, TagsNameTheNoticeAndLongTextIsCut) {
  std::string long_title(300, 'x');
  auto shown = velmora::portal_notification(portals, "admin_view", "https://admin.velmora.test/",
                                            {long_title, std::string(1000, 'y'), "order-7", ""});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->id, "admin/order-7");
  EXPECT_EQ(shown->title, std::string(velmora::max_notification_title, 'x') + "\u2026");
  EXPECT_EQ(shown->body, std::string(velmora::max_notification_body, 'y') + "\u2026");
  // No title: the portal's name stands in.
  auto untitled = velmora::portal_notification(portals, "pay_view", "https://pay.velmora.test/", {"", "Paid", "", ""});
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "Quick Pay");
}

TEST(Notifications, APortalShowsAFewAMinuteAndEachPortalHasItsOwn) {
  velmora::NotificationBudget budget;
  const std::int64_t start = 1000000;
  for (std::size_t i = 0; i < velmora::notifications_per_minute; ++i) EXPECT_TRUE(budget.take("pay", start + i)) << i;
  EXPECT_FALSE(budget.take("pay", start + 10));
  EXPECT_TRUE(budget.take("delivery", start + 10));
  // A minute after the first, one more goes; the rest of that minute's budget is spent.
  EXPECT_FALSE(budget.take("pay", start + velmora::notification_window_ms - 1));
  EXPECT_TRUE(budget.take("pay", start + velmora::notification_window_ms));
  EXPECT_FALSE(budget.take("pay", start + velmora::notification_window_ms));
  EXPECT_TRUE(budget.take("pay", start + velmora::notification_window_ms + 1));
}

TEST(Notifications, CutsAtACharacterBoundary) {
  // "ঢাকা" is four three-byte characters.
  EXPECT_EQ(velmora::cut_utf8("ঢাকা", 12), "ঢাকা");
  EXPECT_EQ(velmora::cut_utf8("ঢাকা", 7), "ঢা\u2026");
  EXPECT_EQ(velmora::cut_utf8("ঢাকা", 2), "\u2026");
}

// ---- wired to the in-memory backend

TEST(DesktopWiring, EveryPortalViewRemembersItsPrintSetupUnderItsKey) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    for (auto [label, key] : {std::pair{"delivery_view", "delivery"}, {"admin_view", "admin"}, {"pay_view", "pay"}}) {
      const weft::WebViewOptions& options = b.test_webview(label)->options();
      EXPECT_EQ(options.print_setup_name, key);
      EXPECT_TRUE(options.on_load_failed && options.on_notification) << label;
    }
  });
}

TEST(DesktopWiring, UnreachablePortalsTryAgainWhenTheNetworkReturns) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    auto& admin = *b.test_webview("admin_view");
    auto page = admin.options().on_load_failed({"https://admin.velmora.test/stock", LoadError::host_not_found, ""});
    ASSERT_TRUE(page);
    EXPECT_TRUE(contains(*page, "Store Admin cannot be reached"));
    // A load stopped on purpose keeps the engine's own handling.
    EXPECT_FALSE(b.test_webview("pay_view")->options().on_load_failed(
        {"https://pay.velmora.test/", LoadError::cancelled, ""}));
    b.fire_network_change(false);
    EXPECT_TRUE(b.ops("load").empty());
    b.fire_network_change(true);
    EXPECT_EQ(b.ops("load"), std::vector<std::string>{"admin_view https://admin.velmora.test/stock"});
    // Once tried, it is not tried again on the next change unless it failed again.
    b.fire_network_change(true);
    EXPECT_EQ(b.ops("load").size(), 1u);
  });
}

TEST(DesktopWiring, APortalThatLoadedAfterOurPageIsNotReloaded) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    auto& pay = *b.test_webview("pay_view");
    (void)pay.options().on_load_failed({"https://pay.velmora.test/", LoadError::timed_out, ""});
    // The user pressed "Try again" and the portal came back: the form they type into now
    // must not be reloaded under them.
    pay.fire({weft::WebViewEventKind::loaded});
    b.fire_network_change(true);
    EXPECT_TRUE(b.ops("load").empty());
  });
}

TEST(DesktopWiring, AnEndedProcessReloadsOnlyItsViewAtOnceThenLater) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    velmora::switch_portal(app, "pay");
    b.clear_log();
    b.test_webview("admin_view")->fire({weft::WebViewEventKind::process_ended, weft::ProcessEnd::crashed});
    b.test_webview("admin_view")->fire({weft::WebViewEventKind::process_ended, weft::ProcessEnd::crashed});
    EXPECT_EQ(b.ops("post"), (std::vector<std::string>{"0", "1000"}));
    b.run_pending();
    EXPECT_EQ(b.ops("reload"), (std::vector<std::string>{"admin_view", "admin_view"}));
    // Said over the portal, by one bar however often it ended.
    auto& admin = *b.test_webview("admin_view");
    ASSERT_EQ(admin.notices().size(), 1u);
    EXPECT_EQ(admin.notices()[0].text, "Store Admin stopped and was reloaded.");
    EXPECT_TRUE(admin.press_notice(velmora::reloaded_notice_id, weft::notice_closed));
    // Nothing else moved: no view shown, hidden or evaluated, and pay stays on show.
    EXPECT_TRUE(b.ops("show").empty() && b.ops("hide").empty() && b.ops("evaluate").empty());
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "pay");
    EXPECT_TRUE(b.test_webview("pay_view")->notices().empty());
  });
}

TEST(DesktopWiring, TheShellPageIsReloadedToo) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    b.test_webview("main")->fire({weft::WebViewEventKind::process_ended, weft::ProcessEnd::out_of_memory});
    b.run_pending();
    EXPECT_EQ(b.ops("reload"), std::vector<std::string>{"main"});
    EXPECT_TRUE(b.ops("notice").empty()) << "the title bar redraws; no bar covers it";
  });
}

TEST(DesktopWiring, AStuckPortalIsNeverEndedUnaskedAndItsBarComesAndGoes) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    auto& pay = *b.test_webview("pay_view");
    pay.fire({weft::WebViewEventKind::unresponsive});
    EXPECT_EQ(b.ops("notice"), std::vector<std::string>{"pay_view unanswering: Quick Pay is not answering. [Wait|Reload]"});
    b.run_pending();
    // However long it takes, nothing ends or reloads it.
    EXPECT_TRUE(b.ops("end").empty() && b.ops("reload").empty());
    // It answers again: the bar goes by itself.
    pay.fire({weft::WebViewEventKind::responsive});
    EXPECT_TRUE(pay.notices().empty());

    // "Wait" puts the bar aside; a page still stuck asks again later.
    pay.fire({weft::WebViewEventKind::unresponsive});
    ASSERT_TRUE(pay.press_notice(velmora::unanswering_notice_id, "wait"));
    EXPECT_TRUE(pay.notices().empty());
    EXPECT_EQ(b.ops("post").back(), std::to_string(velmora::wait_again_ms));
    b.run_pending();
    ASSERT_TRUE(pay.notice(velmora::unanswering_notice_id));
    // "Reload" is the user's word: the view reloads, which ends the stuck page first.
    ASSERT_TRUE(pay.press_notice(velmora::unanswering_notice_id, "reload"));
    EXPECT_EQ(b.ops("reload"), std::vector<std::string>{"pay_view"});
    b.run_pending();
    EXPECT_TRUE(b.ops("end").empty());
    EXPECT_TRUE(pay.notices().empty()) << "the reload answered the question";
    // A "Wait" whose page answered meanwhile asks nothing again.
    pay.fire({weft::WebViewEventKind::unresponsive});
    ASSERT_TRUE(pay.press_notice(velmora::unanswering_notice_id, "wait"));
    pay.fire({weft::WebViewEventKind::responsive});
    b.run_pending();
    EXPECT_TRUE(pay.notices().empty());
    EXPECT_EQ(b.ops("reload").size(), 1u);
  });
}

TEST(DesktopWiring, TheTitleBarPageIsReloadedWhenStuckPastItsGraceUnlessItAnswers) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    auto& shell = *b.test_webview("main");
    shell.fire({weft::WebViewEventKind::unresponsive});
    shell.fire({weft::WebViewEventKind::responsive});
    b.run_pending();
    EXPECT_TRUE(b.ops("reload").empty());
    shell.fire({weft::WebViewEventKind::unresponsive});
    EXPECT_EQ(b.ops("post"), (std::vector<std::string>{std::to_string(velmora::unresponsive_grace_ms),
                                                       std::to_string(velmora::unresponsive_grace_ms)}));
    b.run_pending();
    EXPECT_EQ(b.ops("reload"), std::vector<std::string>{"main"});
    EXPECT_TRUE(b.ops("notice").empty() && b.ops("end").empty());
  });
}

// Which reload may send a form again: none that the program makes. Every reload of ours is
// the view's own, which loads the address afresh; the engine's resends wait for the bar,
// and only "Send again" lets one go.
TEST(DesktopWiring, NoReloadSendsAFormAgainWithoutSendAgain) {
  struct Case {
    const char* name;
    std::function<void(weft::App&, TestBackend&)> act;
    std::vector<std::string> reloads;  // "reload <label>"
    std::vector<std::string> resends;  // "resend <label> <answer> <url>"
  };
  const std::string receipt = "https://pay.velmora.test/receipt";
  auto answer_bar = [receipt](const char* choice) {
    return [receipt, choice](weft::App&, TestBackend& b) {
      auto& pay = *b.test_webview("pay_view");
      pay.report_resend(receipt);
      ASSERT_TRUE(pay.notice(velmora::resend_notice_id));
      ASSERT_TRUE(pay.press_notice(velmora::resend_notice_id, choice));
    };
  };
  const Case cases[] = {
      {"the reload command", [](weft::App& app, TestBackend&) { velmora::reload_portal(app, "pay"); },
       {"pay_view"}, {}},
      {"the menu and Ctrl+R", [](weft::App& app, TestBackend& b) {
         velmora::switch_portal(app, "pay");
         b.clear_log();
         b.choose("menu_reload");
       }, {"pay_view"}, {}},
      {"the bar's Reload", [](weft::App&, TestBackend& b) {
         b.test_webview("pay_view")->fire({weft::WebViewEventKind::unresponsive});
         ASSERT_TRUE(b.test_webview("pay_view")->press_notice(velmora::unanswering_notice_id, "reload"));
       }, {"pay_view"}, {}},
      {"recovery after a crash", [](weft::App&, TestBackend& b) {
         b.test_webview("pay_view")->fire({weft::WebViewEventKind::process_ended, weft::ProcessEnd::crashed});
         b.run_pending();
       }, {"pay_view"}, {}},
      {"Send again", answer_bar("send"), {}, {"pay_view send " + receipt}},
      {"Load without sending", answer_bar("load"), {}, {"pay_view load_without_sending " + receipt}},
      {"the bar closed", answer_bar(""), {}, {"pay_view cancel " + receipt}},
      {"a new page before an answer", [receipt](weft::App&, TestBackend& b) {
         auto& pay = *b.test_webview("pay_view");
         pay.report_resend(receipt);
         pay.fire({weft::WebViewEventKind::loaded});
         EXPECT_FALSE(pay.notice(velmora::resend_notice_id));
       }, {}, {}},
      {"the title bar page, which has no bar to ask on", [receipt](weft::App&, TestBackend& b) {
         b.test_webview("main")->report_resend("velmora://app/index.html");
       }, {}, {"main cancel velmora://app/index.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBackend backend;
    unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
      c.act(app, b);
      b.run_pending();
      EXPECT_EQ(b.ops("reload"), c.reloads);
      EXPECT_EQ(b.ops("resend"), c.resends);
      // Never a script of the page's: a page that is stuck would not run it.
      EXPECT_TRUE(b.ops("evaluate").empty());
    });
  }
}

// A reload starts the page in a new process only when what the process holds has grown past
// the margin over what it held once its first load had settled; without both sizes, never.
TEST(Recovery, AReloadTakesANewProcessOnlyPastTheMarginOverTheFirstLoad) {
  constexpr std::uint64_t base = std::uint64_t(40) << 20, margin = velmora::page_growth_margin_bytes;
  struct Case {
    std::optional<std::uint64_t> after_first_load, now;
    bool fresh;
  } cases[] = {
      {base, base, false},
      {base, base + margin, false},
      {base, base + margin + 1, true},
      {base, base - (std::uint64_t(8) << 20), false},
      {std::nullopt, base + 4 * margin, false},
      {base, std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmora::reload_needs_new_process(c.after_first_load, c.now), c.fresh)
        << (c.after_first_load ? *c.after_first_load : 0) << " -> " << (c.now ? *c.now : 0);
}

// Every reload of a portal the user asks for (the command, the menu, the bar's Reload) takes a
// new process once the portal's process has grown past the margin over what it held after the
// first load in that process; later loads in the same process do not move that mark. The
// title bar page and crash recovery reload as before.
TEST(DesktopWiring, TheUsersReloadOfAGrownPortalTakesANewProcess) {
  constexpr std::uint64_t settled = std::uint64_t(40) << 20, margin = velmora::page_growth_margin_bytes;
  struct Case {
    const char* name;
    std::function<void(weft::App&, TestBackend&)> reload;
  };
  const Case cases[] = {
      {"the reload command", [](weft::App& app, TestBackend&) { velmora::reload_portal(app, "pay"); }},
      {"the menu and Ctrl+R", [](weft::App& app, TestBackend& b) {
         velmora::switch_portal(app, "pay");
         b.choose("menu_reload");
       }},
      {"the bar's Reload", [](weft::App&, TestBackend& b) {
         b.test_webview("pay_view")->fire({weft::WebViewEventKind::unresponsive});
         ASSERT_TRUE(b.test_webview("pay_view")->press_notice(velmora::unanswering_notice_id, "reload"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBackend backend;
    unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
      auto& pay = *b.test_webview("pay_view");
      auto reload = [&](std::optional<std::uint64_t> now) {
        pay.process_memory = now;
        b.clear_log();
        c.reload(app, b);
        return b.ops("reload_fresh").empty() ? b.ops("reload") == std::vector<std::string>{"pay_view"} ? "plain" : "?"
                                             : b.ops("reload").empty() ? "fresh" : "both";
      };
      auto load = [&](std::uint64_t after) {
        pay.fire({weft::WebViewEventKind::loaded});
        pay.process_memory = after;
        b.run_pending();
      };
      // Before the first load has settled there is nothing to compare with.
      EXPECT_STREQ(reload(settled + 4 * margin), "plain");
      load(settled);
      // A later load in the same process does not measure again.
      load(settled + 3 * margin);
      EXPECT_STREQ(reload(settled + margin / 2), "plain");
      EXPECT_STREQ(reload(std::nullopt), "plain") << "a process that cannot be measured";
      EXPECT_STREQ(reload(settled + margin + 1), "fresh");
      // The new process is held to what it holds after its own first load.
      EXPECT_STREQ(reload(settled + 4 * margin), "plain");
      load(settled + margin);
      EXPECT_STREQ(reload(settled + 2 * margin), "plain");
      EXPECT_STREQ(reload(settled + 2 * margin + 1), "fresh");
    });
  }
}

// The title bar page is never measured, and a page whose process ended comes back in a new
// one anyway: both reload as before.
TEST(DesktopWiring, TheTitleBarAndCrashRecoveryReloadAsBeforeWhateverTheProcessHolds) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    constexpr std::uint64_t settled = std::uint64_t(40) << 20, grown = settled + 4 * velmora::page_growth_margin_bytes;
    auto& shell = *b.test_webview("main");
    auto& pay = *b.test_webview("pay_view");
    for (auto* view : {&shell, &pay}) {
      view->process_memory = settled;
      view->fire({weft::WebViewEventKind::loaded});
    }
    b.run_pending();
    shell.process_memory = pay.process_memory = grown;
    b.clear_log();
    shell.fire({weft::WebViewEventKind::unresponsive});
    pay.fire({weft::WebViewEventKind::process_ended, weft::ProcessEnd::crashed});
    b.run_pending();
    EXPECT_EQ(b.ops("reload"), (std::vector<std::string>{"main", "pay_view"}));
    EXPECT_TRUE(b.ops("reload_fresh").empty());
  });
}

TEST(DesktopWiring, APortalNotificationBringsItsPortalForwardWhenClicked) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    b.test_webview("pay_view")->options().on_notification({"Payment received", "৳ 1,200", "", "https://pay.velmora.test/"});
    // The delivery view on a document of the pay portal's origin is not the pay portal.
    b.test_webview("delivery_view")->options().on_notification({"Spoof", "", "", "https://pay.velmora.test/"});
    EXPECT_EQ(b.ops("notify"), std::vector<std::string>{"pay Payment received | ৳ 1,200"});
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "delivery");
    ASSERT_TRUE(b.activate_notification("pay"));
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "pay");
    EXPECT_TRUE(b.test_webview("pay_view")->visible());
    EXPECT_FALSE(b.test_webview("delivery_view")->visible());
  });
}

}  // namespace

// ---- the page sandbox

namespace {

// Where the machine cannot make the engine's sandbox, a bar says so over the portal on show,
// once: it follows the user's switches until the user closes it, and never comes back.
TEST(Sandbox, AMissingSandboxIsSaidOverThePortalOnShowUntilClosed) {
  TestBackend backend;
  backend.sandboxed = false;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    auto bar_over = [&](const char* label) { return b.test_webview(label)->notice(velmora::no_sandbox_notice_id); };
    ASSERT_TRUE(bar_over("delivery_view"));
    EXPECT_EQ(bar_over("delivery_view")->kind, weft::NoticeKind::warning);
    EXPECT_NE(bar_over("delivery_view")->text.find("without the web engine's sandbox"), std::string::npos);
    EXPECT_TRUE(bar_over("delivery_view")->closable);
    velmora::switch_portal(app, "pay");
    EXPECT_FALSE(bar_over("delivery_view"));
    ASSERT_TRUE(bar_over("pay_view"));
    EXPECT_TRUE(b.test_webview("pay_view")->press_notice(velmora::no_sandbox_notice_id, weft::notice_closed));
    velmora::switch_portal(app, "admin");
    velmora::switch_portal(app, "delivery");
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) EXPECT_FALSE(bar_over(label)) << label;
  });
  // With the sandbox there is nothing to say.
  TestBackend sandboxed;
  unit::with_app(sandboxed, [](weft::App&, TestBackend& b) {
    for (const char* label : {"delivery_view", "admin_view", "pay_view"})
      EXPECT_FALSE(b.test_webview(label)->notice(velmora::no_sandbox_notice_id)) << label;
  });
}

}  // namespace
