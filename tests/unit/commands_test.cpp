// Host commands through the bridge's routing, against the in-memory backend; the scripts
// the host writes, run in a real JavaScript engine.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <sstream>

#include "velmora/commands.h"
#include "velmora/host.h"
#include "velmora/scripts.h"
#include "velmora/status_dot.h"
#include "weft/bridge.h"
#include "test_app.h"
#include "weft/testing/backend.h"

namespace {

using weft::Json;
using weft::testing::TestBackend;

using unit::with_app;

// A command that answers JSON null still sets value, so testing value for truth means "succeeded"
// and says nothing about the content. The separate answered flag tells a missing answer from one
// that came.
struct Answer {
  bool answered = false;
  std::optional<Json> value;
  std::optional<weft::Error> error;
};

// A call from the shell page, as the bridge delivers it.
Answer call(weft::App& app, const std::string& cmd, Json args = Json::object(), std::string url = "velmora://app/index.html",
            std::string view = "main") {
  // The callback fills this local by reference, so the bridge has to answer before
  // dispatch_message returns. A later answer would not be seen here.
  Answer answer;
  Json message = {{"cmd", cmd}, {"args", std::move(args)}};
  // The window label is fixed, while view and address can be chosen, so a test can pose as a
  // portal page or as a view showing something else.
  weft::dispatch_message(app, message.dump(), weft::Caller{"main", view, url}, [&](weft::Result<Json> r) {
    answer.answered = true;
    if (r)
      answer.value = *r;
    else
      answer.error = r.error();
  });
  return answer;
}

TEST(Dispatcher, AnswersGoodCallsAndRejectsBadOnesWithoutRunningThem) {
  struct Case {
    std::string cmd;
    Json args;
    // Json() in this place expects the answer null, while std::nullopt expects a rejection with
    // the error text and kind that follow.
    std::optional<Json> value;     // the answer, or
    std::string error;             // a part of the error text
    // Most rejections concern arguments, so only the rows for unknown commands name another kind.
    weft::ErrorKind kind = weft::ErrorKind::invalid_argument;
  };
  // Unknown arguments are ignored, but names count with their case: "URL" leaves "url" missing. A
  // null portal is present with the wrong type, so it gets the type message and not the missing
  // one, whereas a null user is accepted. Command names are matched exactly too, so
  // "switch-portal" is not found.
  const Case cases[] = {
      {"get_app_version", Json::object(), Json("1.0.0")},
      {"get_app_version", {{"extra", 1}}, Json("1.0.0")},
      {"switch_portal", {{"portal", "admin"}, {"extra", true}}, Json()},
      {"broadcast_ecosystem_auth", {{"token", "t"}, {"user", nullptr}, {"csrf", "c"}}, Json()},
      {"broadcast_ecosystem_logout", Json::object(), Json()},
      {"read_clipboard", {{"ignored", "key"}}, Json("clip")},
      {"is_fullscreen", {{"ignored", 1}}, Json(false)},
      {"toggle_fullscreen", Json::object(), Json()},
      {"start_drag", Json::object(), Json()},
      {"switch_portal", Json::object(), std::nullopt, "switch_portal: argument \"portal\" is missing"},
      {"switch_portal", {{"portal", 2}}, std::nullopt, "switch_portal: argument \"portal\" must be a string"},
      {"switch_portal", {{"portal", nullptr}}, std::nullopt, "\"portal\" must be a string"},
      {"broadcast_ecosystem_auth", {{"token", "t"}, {"user", {{"a", 1}}}}, std::nullopt, "\"csrf\" is missing"},
      {"broadcast_ecosystem_auth", {{"user", 1}, {"csrf", "c"}}, std::nullopt, "\"token\" is missing"},
      {"open_url", {{"url", " \t "}}, Json()},
      {"open_admin_product_edit", {{"targetUrl", "https://admin.velmora.test/#product-edit/P-1"}}, Json()},
      {"open_url", {{"URL", "https://example.com/"}}, std::nullopt, "open_url: argument \"url\" is missing"},
      {"open_admin_product_edit", {{"targetUrl", 1}}, std::nullopt, "\"targetUrl\" must be a string"},
      {"open_admin_product_edit", {{"targeturl", "x"}}, std::nullopt, "\"targetUrl\" is missing"},
      {"insert_order", {{"Text", "x"}}, std::nullopt, "\"text\" is missing"},
      {"Switch_Portal", {{"portal", "pay"}}, std::nullopt, "not found", weft::ErrorKind::not_found},
      {"switch-portal", {{"portal", "pay"}}, std::nullopt, "not found", weft::ErrorKind::not_found},
      {"GET_APP_VERSION", Json::object(), std::nullopt, "not found", weft::ErrorKind::not_found},
  };
  for (const Case& c : cases) {
    // Each row gets its own backend and application, so a switch in one row cannot change the
    // active portal or the log that the next one checks.
    TestBackend backend;
    backend.clipboard_text = "clip";
    with_app(backend, [&](weft::App& app, TestBackend& b) {
      Answer a = call(app, c.cmd, c.args);
      ASSERT_TRUE(a.answered) << c.cmd;
      // The two branches use fatal checks first, because the lines after them dereference the
      // value or the error.
      if (c.value) {
        ASSERT_TRUE(a.value) << c.cmd << " " << c.args << ": " << (a.error ? a.error->message : "");
        EXPECT_EQ(*a.value, *c.value) << c.cmd;
      } else {
        ASSERT_TRUE(a.error) << c.cmd << " " << c.args;
        EXPECT_EQ(a.error->kind, c.kind) << c.cmd;
        // Only a part of the text is compared, so rows can leave out the command's name at the
        // front of the message.
        EXPECT_NE(a.error->message.find(c.error), std::string::npos) << a.error->message;
        // A switch that ran would show a view and evaluate scripts. Together with the active
        // portal still being "delivery", this shows that the call was rejected before its handler
        // had any effect.
        EXPECT_TRUE(b.ops("evaluate").empty() && b.ops("show").empty()) << "nothing runs for " << c.cmd;
        EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "delivery");
      }
    });
  }
}

TEST(Dispatcher, ServesHostCommandsToTheLocalShellPageOnly) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    // A host command needs both the shell's own view and the local address. The second row has
    // only the address, the third only the view: its URL contains the local address, but as part
    // of the path.
    const std::pair<std::string, std::string> refused[] = {
        {"https://delivery.velmora.test/", "delivery_view"},   // a portal page
        {"velmora://app/index.html", "delivery_view"},         // a portal view claiming the shell's address
        {"https://evil.test/velmora://app/", "main"},          // the shell view showing something else
    };
    for (const auto& [url, view] : refused) {
      Answer a = call(app, "switch_portal", {{"portal", "pay"}}, url, view);
      ASSERT_TRUE(a.error) << url;
      EXPECT_EQ(a.error->kind, weft::ErrorKind::not_allowed) << url;
    }
    EXPECT_TRUE(b.log.empty());
    // The same command from the shell page succeeds, so the refusals above were due to the caller
    // and not to the arguments.
    EXPECT_TRUE(call(app, "switch_portal", {{"portal", "pay"}}).value);
  });
}

// The title bar page reports where its clipboard dot lies; the window draws it there, in
// the page's colour, with the style sheet's breath, or not at all.
TEST(StatusDot, TheWindowDrawsOnlyADotInTheBandAsThePageReportsIt) {
  // A complete, valid report. The cases below change one member of it at a time, so a refusal can
  // be traced to that member.
  const Json good = {{"x", 1217}, {"y", 20}, {"size", 7}, {"color", "rgb(16, 185, 129)"}, {"still", false}};
  auto with = [&](const char* key, Json value) {
    Json dot = good;
    // A discarded value is used as the sign to remove the key, because null is itself a JSON value
    // and would be stored as one.
    if (value.is_discarded())
      dot.erase(key);
    else
      dot[key] = std::move(value);
    return dot;
  };
  const Json gone = Json::value_t::discarded;
  struct Case {
    Json dot;
    bool drawn;
  };
  // Even measured from the middle of the dot, y 40 gives 40 + 3.5 + 6 = 49.5 with half the dot and
  // its 6 pixel ring, past the 48 pixels where the portals begin, and y 2 gives 2 - 3.5 - 6, above
  // the window. "still" may be left out, but must be a boolean if given.
  const Case cases[] = {
      {good, true},
      {with("still", true), true},
      {with("still", gone), true},
      {with("color", "rgba(16, 185, 129, 0.5)"), true},
      {with("x", 0.5), true},
      {nullptr, false},
      {Json::array({1217, 20, 7}), false},
      {with("x", gone), false},
      {with("x", "1217"), false},
      {with("x", -1), false},
      {with("size", 0), false},
      {with("size", 40), false},
      {with("y", 2), false},    // its ring would leave the band at the top
      {with("y", 40), false},   // ... and at the bottom
      {with("y", 400), false},  // over a portal
      {with("color", "#10b981"), false},
      {with("color", "rgb(16, 185, 129) trailing"), false},
      {with("color", "rgb(300, 0, 0)"), false},
      {with("color", "rgba(16, 185, 129, 2)"), false},
      {with("still", "yes"), false},
  };
  for (const Case& c : cases) {
    TestBackend backend;
    with_app(backend, [&](weft::App& app, TestBackend& b) {
      Answer a = call(app, "place_status_dot", {{"dot", c.dot}});
      // A dot that cannot be drawn is a normal answer, false, and not an error. The page can act
      // on it by drawing the dot itself.
      ASSERT_TRUE(a.value) << c.dot;
      EXPECT_EQ(*a.value, Json(c.drawn)) << c.dot;
      EXPECT_EQ(b.test_window("main")->beacon.has_value(), c.drawn) << c.dot;
    });
  }
  // The conversion is called directly here to check every value handed to the window, since the
  // calls above only show whether a beacon exists.
  auto beacon = velmora::status_dot_beacon(with("still", true));
  ASSERT_TRUE(beacon);
  EXPECT_EQ(beacon->x, 1217);
  EXPECT_EQ(beacon->y, 20);
  EXPECT_EQ(beacon->size, 7);
  EXPECT_TRUE(beacon->from_right);
  EXPECT_TRUE(beacon->still);
  // Channels are scaled from 0-255 to 0-1, so 16 becomes 16 / 255, about 0.063. A colour written
  // with rgb() has no alpha and gets 1.
  EXPECT_EQ(beacon->colour, (weft::Colour{16 / 255.0, 185 / 255.0, 129 / 255.0, 1}));
  // style.css: a 6 px ring from 0.7 to nothing while the dot swells from 0.95, in the first
  // 70 % of two seconds, ten steps a second.
  EXPECT_EQ(beacon->ring_width, 6);
  EXPECT_EQ(beacon->ring_opacity, 0.7);
  EXPECT_EQ(beacon->rest_scale, 0.95);
  // The spread takes 0.7 of 2000 ms, which is 1400 ms. At ten steps a second that is 14 of the 20
  // steps in a period, and the ring rests for the other 6.
  EXPECT_EQ(beacon->period_ms, 2000u);
  EXPECT_EQ(beacon->spread_share, 0.7);
  EXPECT_EQ(beacon->steps_per_second, 10u);
}

TEST(StatusDot, ThePageDrawsItsOwnDotWhenTheWindowCannotOrIsToldItIsGone) {
  TestBackend backend;
  // The window is created inside with_app, so the failure has to be arranged through this hook
  // beforehand.
  backend.on_window_created = [](weft::testing::TestWindow& w) { w.fail_beacon = true; };
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    Answer a = call(app, "place_status_dot", {{"dot", {{"x", 1217}, {"y", 20}, {"size", 7}, {"color", "rgb(1, 2, 3)"}}}});
    EXPECT_EQ(*a.value, Json(false));
    // With the failure removed, the same report is accepted: an earlier refusal is not remembered.
    b.test_window("main")->fail_beacon = false;
    EXPECT_EQ(*call(app, "place_status_dot", {{"dot", {{"x", 1217}, {"y", 20}, {"size", 7}, {"color", "rgb(1, 2, 3)"}}}}).value,
              Json(true));
    // A report the window cannot take hides the light it showed.
    EXPECT_EQ(*call(app, "place_status_dot", {{"dot", {{"x", 1217}}}}).value, Json(false));
    // After a report without position and colour, the old beacon must not stay behind, or the
    // window and the page would both show a dot. The log entry proves that the window was told to
    // remove it.
    EXPECT_FALSE(b.test_window("main")->beacon);
    EXPECT_EQ(b.log.back(), "unbeacon main");
    // Leaving the argument out altogether is an error, unlike a null or incomplete dot, which is
    // answered with false.
    Answer missing = call(app, "place_status_dot");
    ASSERT_TRUE(missing.error);
    EXPECT_NE(missing.error->message.find("\"dot\" is missing"), std::string::npos);
  });
}

TEST(Dispatcher, RejectsMalformedRequestsWithoutRunningThem) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    // Balanced brackets, 100000 deep: well-formed JSON, so only a limit on depth can refuse it. A
    // parser that recursed without such a limit could run out of stack.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    // Most rows would name a valid command if read leniently, so an answer instead of an error
    // would show that the flaw was overlooked. The last row is well-formed JSON, but its padding
    // alone is max_request_bytes spaces, which puts the whole text over the limit.
    const std::string texts[] = {
        "",
        "null",
        R"("switch_portal")",
        R"({"cmd":3})",
        R"({"args":{}})",
        R"({"cmd":"get_app_version","args":1})",
        R"({"cmd":"get_app_version","args":[]})",
        R"({"cmd":"switch_portal","cmd":"get_app_version"})",            // which one?
        R"({"cmd":"get_app_version","args":{},"args":{}})",
        R"({"cmd":"get_app_version","extra":1})",                         // unknown member
        R"({"id":1,"cmd":"get_app_version","id":2})",
        R"({"id":{},"cmd":"get_app_version"})",
        R"({"cmd":"get_app_version"} {})",                                // text after it
        R"({"cmd":"get_app_version",})",
        R"({"cmd":"get_app\ud800_version"})",                             // invalid UTF-16
        R"({"cmd":"get_app_version","args":{"a":"\udc00"}})",
        "{\"cmd\":\"get_app_version\",\"args\":{\"a\":\"\xff\"}}",        // invalid UTF-8
        R"({"cmd":"get_app_version","args":{"a":1e999}})",                // no such number
        R"({"cmd":"get_app_version","args":{"a":)" + nested + "}}",     // far too deep
        R"({"cmd":"get_app_version","args":{"a":)" + nested.substr(0, 1000) + "}}",  // cut short
        R"({"cmd":"get_app_version","args":{"a":"x"})" + std::string(weft::max_request_bytes, ' ') + "}",
    };
    for (const std::string& text : texts) {
      // The callback stores errors only. A request that was accepted, or never answered, therefore
      // leaves this empty and fails the check below.
      std::optional<weft::Error> error;
      weft::dispatch_message(app, text, weft::Caller{"main", "main", "velmora://app/index.html"},
                             [&](weft::Result<Json> r) { if (!r) error = r.error(); });
      // The text is cut to 80 characters in messages because some of these requests are very long.
      ASSERT_TRUE(error) << text.substr(0, 80);
      EXPECT_EQ(error->kind, weft::ErrorKind::invalid_argument) << text.substr(0, 80);
    }
    EXPECT_EQ(b.log, std::vector<std::string>{});
  });
}

TEST(Dispatcher, ReadsTheCommandNameBeforeArgumentsItWouldRefuse) {
  // A portal page's call of a host command is refused for its name, whatever its arguments
  // hold: they are never parsed.
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend&) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The arguments come before the command in the text, so the reader has to get past the deep
    // nesting and the impossible number to find the name.
    const std::string text = R"({"args":{"a":)" + deep + R"(,"b":1e999},"cmd":"switch_portal"})";
    std::optional<weft::Error> error;
    weft::dispatch_message(app, text, weft::Caller{"main", "delivery_view", "https://delivery.velmora.test/"},
                           [&](weft::Result<Json> r) { if (!r) error = r.error(); });
    ASSERT_TRUE(error);
    // The kind is what matters: not_allowed shows that the name was judged first. Had the
    // arguments been parsed, the error would have been invalid_argument, as in the test before.
    EXPECT_EQ(error->kind, weft::ErrorKind::not_allowed);
  });
}

TEST(Dispatcher, TakesWellFormedRequestsInAnyLayout) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend&) {
    const std::string texts[] = {
        R"({"cmd":"get_app_version"})",
        R"({"id":17,"cmd":"get_app_version","args":{}})",                // as the bridge sends it
        R"( { "args" : null , "cmd" : "get_app_version" } )",
        R"({"cmd":"get_\u0061pp_version","args":{"x":[1,-0.5e+3,true,false,null,"\ud83d\ude00\n"]}})",
        R"({"cmd":"get_app_version","args":{"a":)" + std::string(63, '[') + std::string(63, ']') + "}}",
    };
    for (const std::string& text : texts) {
      std::optional<weft::Result<Json>> answer;
      weft::dispatch_message(app, text, weft::Caller{"main", "main", "velmora://app/index.html"},
                             [&](weft::Result<Json> r) { answer.emplace(std::move(r)); });
      // Two conditions in one: an answer came, and it is not an error. Below, the first star opens
      // the optional and the second the result.
      ASSERT_TRUE(answer && *answer) << text;
      EXPECT_EQ(**answer, Json("1.0.0")) << text;
    }
  });
}

// ---- switching

std::vector<std::string> switch_ops(const std::string& key) {
  // The expected target comes from the host's own resolve_view, so keys that name no portal follow
  // its fallback here too.
  std::string target(velmora::resolve_view(key));
  std::vector<std::string> ops;
  // The window is 900 high and the title bar takes 48, which leaves 852 for each portal. Every
  // view is laid out, hidden ones included, with its size set before its position.
  auto layout = [&] {
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
      ops.push_back(std::string("size ") + label + " 1440x852");
      ops.push_back(std::string("position ") + label + " 0,48");
    }
  };
  layout();
  // The views are handled in one fixed order, whichever is the target. For "pay" that means hide
  // delivery, hide admin, then show pay; for "delivery" the show comes first and both hides
  // follow.
  for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
    if (target == label) {
      ops.push_back(std::string("show ") + label);
      ops.push_back(std::string("focus ") + label);
      ops.push_back(std::string("evaluate ") + label + " " + std::string(velmora::activation_script));
    } else {
      ops.push_back(std::string("hide ") + label);
    }
  }
  // The layout is repeated once the visible view has changed, so each switch logs every size and
  // position twice.
  layout();
  // The tabs receive the key exactly as it was given, not the label it resolved to.
  ops.push_back("evaluate main " + velmora::tab_sync_script(key));
  // The File menu's mark follows the portal on show.
  ops.push_back("check menu_print_without_asking off");
  return ops;
}

TEST(SwitchPortal, LaysOutShowsFocusesActivatesHidesAndSyncsTheTabsInOrder) {
  // Besides the three portals there are keys with other case, an empty one, and one with quotes
  // and a line break, which also has to survive being written into the tab script.
  for (std::string key : {"pay", "admin", "delivery", "Admin", "", "it's \"odd\"\n", "pay_view"}) {
    TestBackend backend;
    // A fixed physical size makes the 1440x852 in the expected list come out exactly.
    backend.on_window_created = [](weft::testing::TestWindow& w) { w.size = weft::PhysicalSize{1440, 900}; };
    with_app(backend, [&](weft::App& app, TestBackend& b) {
      EXPECT_TRUE(call(app, "switch_portal", {{"portal", key}}).value);
      // The whole log is compared, so an extra operation or a changed order fails as well as a
      // missing one.
      EXPECT_EQ(b.log, switch_ops(key)) << key;
      EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), key) << "the key is kept as given";
      std::string shown(velmora::resolve_view(key));
      for (const char* label : {"delivery_view", "admin_view", "pay_view"})
        EXPECT_EQ(b.test_webview(label)->visible(), shown == label) << key << " " << label;
    });
  }
}

TEST(SwitchPortal, SkipsMissingViewsAndAnswersNullAnyway) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    b.remove_webview("pay_view");
    // From here on these two operations of the admin view report failure, while the view itself
    // still exists.
    b.test_webview("admin_view")->failing = {"show", "evaluate"};
    EXPECT_TRUE(call(app, "switch_portal", {{"portal", "pay"}}).value);
    // The target is gone, yet the other two are hidden all the same, and the key is still recorded
    // as the active portal.
    EXPECT_EQ(b.ops("hide"), (std::vector<std::string>{"delivery_view", "admin_view"}));
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "pay");
    // The missing view gets no activation script, which leaves the one sent to the shell page.
    EXPECT_EQ(b.ops("evaluate").size(), 1u) << "only the tab sync";
    b.clear_log();
    EXPECT_TRUE(call(app, "switch_portal", {{"portal", "admin"}}).value);
    // Focus comes after show in the sequence, so finding it in the log proves that the switch went
    // on past the failure.
    EXPECT_EQ(b.ops("focus"), std::vector<std::string>{"admin_view"}) << "a failed show does not stop the switch";
  });
}

TEST(WindowCommands, ToggleFullScreenAnswersAtOnceAndLaysThePortalsOutTwiceLater) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    // Each layout sets one size per portal view, so three entries stand for one full layout.
    auto sizes = [&] { return b.ops("size").size(); };
    // The second pass relies on the first: the command toggles, so the window must already be in
    // full screen to be switched off.
    for (bool on : {true, false}) {
      SCOPED_TRACE(on ? "into full screen" : "out of full screen");
      b.clear_log();
      EXPECT_EQ(*call(app, "toggle_fullscreen", Json::object()).value, Json());
      // Asked for, answered, and nothing laid out yet: the layouts wait on two timers.
      EXPECT_EQ(b.log, (std::vector<std::string>{std::string("fullscreen main ") + (on ? "on" : "off"), "post 250"}));
      // The new state is reported at once, before either timer has run.
      EXPECT_EQ(*call(app, "is_fullscreen", Json::object()).value, on);
      // Before this, the log held only the 250 ms post. The 500 ms one is therefore posted while
      // the first runs, and run_pending carries that out too, giving 2 x 3 = 6 sizes.
      b.run_pending();
      EXPECT_EQ(b.ops("post"), (std::vector<std::string>{"250", "500"}));
      EXPECT_EQ(sizes(), 6u) << "three portal views, twice";
    }
    b.clear_log();
    EXPECT_EQ(*call(app, "start_drag", Json::object()).value, Json());
    EXPECT_EQ(b.log, std::vector<std::string>{"drag main from main"});
  });
}

TEST(ReloadAndPrint, UseTheGivenKeyOrThePortalOnShow) {
  struct Case {
    // No value means that no switch is made, which differs from an empty string: that does switch,
    // with an empty key.
    std::optional<std::string> switch_to;
    std::string key;
    std::string view;
  };
  // A given key wins over the portal on show, as in the row with "admin" and "pay". Where the
  // active key itself names no portal, the command falls back to delivery.
  const Case cases[] = {
      {std::nullopt, "", "delivery_view"}, {"admin", "", "admin_view"}, {"admin", "pay", "pay_view"},
      {"", "", "delivery_view"},           {"nope", "", "delivery_view"},
  };
  for (const Case& c : cases) {
    TestBackend backend;
    with_app(backend, [&](weft::App& app, TestBackend& b) {
      if (c.switch_to) call(app, "switch_portal", {{"portal", *c.switch_to}});
      // Recorded to show that printing leaves visibility alone. In the row with "admin" and "pay",
      // the pay view is printed while it stays hidden.
      std::vector<std::string> visible_before;
      for (const char* label : {"delivery_view", "admin_view", "pay_view"})
        if (b.test_webview(label)->visible()) visible_before.push_back(label);
      // The switch has filled the log, and the checks below compare it as a whole.
      b.clear_log();
      EXPECT_TRUE(call(app, "reload_portal", {{"portal", c.key}}).value);
      // The engine's reload, not a script that a stuck page would never run.
      EXPECT_EQ(b.log, std::vector<std::string>{"reload " + c.view});
      b.clear_log();
      EXPECT_TRUE(call(app, "print_portal", {{"portal", c.key}}).value);
      EXPECT_EQ(b.log, std::vector<std::string>{"post 0"}) << "printing waits for the main loop";
      // The posted task does the printing, so no print entry exists until the queue is run.
      b.run_pending();
      EXPECT_EQ(b.ops("print"), std::vector<std::string>{c.view});
      for (const char* label : {"delivery_view", "admin_view", "pay_view"})
        EXPECT_EQ(b.test_webview(label)->visible(),
                  std::find(visible_before.begin(), visible_before.end(), label) != visible_before.end());
    });
  }
}

TEST(OpenExternal, OpensThePortalsAddressAndFallsBackToDelivery) {
  // Keys are matched with their case, so "PAY" is unknown and gets delivery's address like the
  // empty key.
  const std::pair<std::string, std::string> cases[] = {{"delivery", "https://delivery.velmora.test/"},
                                                       {"", "https://delivery.velmora.test/"},
                                                       {"PAY", "https://delivery.velmora.test/"},
                                                       {"admin", "https://admin.velmora.test/"},
                                                       {"pay", "https://pay.velmora.test/"}};
  for (const auto& [key, address] : cases) {
    TestBackend backend;
    with_app(backend, [&](weft::App& app, TestBackend& b) {
      EXPECT_TRUE(call(app, "open_external", {{"portal", key}}).value);
      // The address is handed to the desktop and nothing else happens: no view is shown, loaded or
      // laid out.
      EXPECT_EQ(b.log, std::vector<std::string>{"open " + address});
    });
  }
}

TEST(Broadcasts, ReachTheThreePortalViewsInOrder) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    // With the middle view missing, the broadcast must skip it and still reach the one after it.
    b.remove_webview("admin_view");
    // The user's keys are given as name, id but appear in the script as id, name, because the JSON
    // object keeps its keys sorted. An empty csrf is passed on as an empty string.
    call(app, "broadcast_ecosystem_auth", {{"token", "t"}, {"user", {{"name", "Rahim"}, {"id", 1}}}, {"csrf", ""}});
    // Each view's script runs only in a document of its own portal's origin.
    auto login = [](const char* origin) {
      // The origin is compared inside the script, at the moment it runs, because the view may have
      // moved to another document since the call was made.
      return "if (window.location.origin === \"" + std::string(origin) +
             R"(" && typeof window.receiveEcosystemSync === 'function') { window.receiveEcosystemSync("t", {"id":1,"name":"Rahim"}, ""); })";
    };
    EXPECT_EQ(b.log, (std::vector<std::string>{"evaluate delivery_view " + login("https://delivery.velmora.test"),
                                               "evaluate pay_view " + login("https://pay.velmora.test")}));
    b.clear_log();
    call(app, "broadcast_ecosystem_logout");
    auto logout = [](const char* origin) {
      return "if (window.location.origin === \"" + std::string(origin) +
             "\" && typeof window.receiveEcosystemLogout === 'function') {{ window.receiveEcosystemLogout(); }}";
    };
    EXPECT_EQ(b.log, (std::vector<std::string>{"evaluate delivery_view " + logout("https://delivery.velmora.test"),
                                               "evaluate pay_view " + logout("https://pay.velmora.test")}));
    // A broadcast reaches hidden views as they are, without switching to them.
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "delivery");
  });
}

TEST(InsertOrder, SwitchesToDeliveryThenPostsTheOrder) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    // Starting from another portal makes the switch to delivery visible in the log and in the
    // state below.
    call(app, "switch_portal", {{"portal", "admin"}});
    b.clear_log();
    call(app, "insert_order", {{"text", ""}});
    std::vector<std::string> delivery = b.ops("evaluate");
    // Fatal, because the next lines index the first three entries.
    ASSERT_GE(delivery.size(), 3u);
    EXPECT_EQ(delivery[0], "delivery_view " + std::string(velmora::activation_script));
    EXPECT_EQ(delivery[1], "main " + velmora::tab_sync_script("delivery"));
    // The order comes last, after the view has been shown and activated. The second argument of
    // postMessage names the only origin that may receive it, so a document from elsewhere in that
    // view gets nothing.
    EXPECT_EQ(delivery[2], "delivery_view window.postMessage({ type: 'VELMORA_AUTO_PASTE_ORDER', text: \"\" }, "
                           "\"https://delivery.velmora.test\");");
    EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), "delivery");
    EXPECT_TRUE(b.test_webview("delivery_view")->visible());
    EXPECT_FALSE(b.test_webview("admin_view")->visible());
  });
}

TEST(ReadClipboard, AnswersTheTextUnchangedOrEmpty) {
  // The second case is a clipboard that holds no text; it is answered with an empty string, not
  // with null.
  for (std::optional<std::string> text : {std::optional<std::string>("01712-345678 রহিম\n"), std::optional<std::string>()}) {
    TestBackend backend;
    backend.clipboard_text = text;
    with_app(backend, [&](weft::App& app, TestBackend&) {
      EXPECT_EQ(*call(app, "read_clipboard").value, Json(text.value_or("")));
    });
  }
}

// An order comes back with insert_order, and the bridge refuses a request longer than its
// limit: text that long is never an order, and the clipboard is asked for no more.
TEST(ReadClipboard, TextLongerThanAnOrderCanBeIsAnsweredEmpty) {
  const std::string order = "01712345678 " + std::string(1000, 'x');
  // The limit is inclusive: exactly max_order_bytes comes back whole, and one byte more gives an
  // empty answer. Text is never cut short, as part of an order could pass for a whole one. The
  // last case is over 30 MiB.
  const std::pair<std::string, std::string> cases[] = {
      {order, order},
      {std::string(velmora::max_order_bytes, 'x'), std::string(velmora::max_order_bytes, 'x')},
      {std::string(velmora::max_order_bytes + 1, 'x'), ""},
      {"01712345678 " + std::string(30 << 20, 'x'), ""},
  };
  for (const auto& [copied, answered] : cases) {
    TestBackend backend;
    backend.clipboard_text = copied;
    with_app(backend, [&](weft::App& app, TestBackend& b) {
      EXPECT_EQ(*call(app, "read_clipboard").value, Json(answered)) << copied.size();
      // The clipboard is asked once, with the bridge's request limit as the most it should
      // deliver.
      EXPECT_EQ(b.ops("clipboard"), std::vector<std::string>{std::to_string(weft::max_request_bytes)});
    });
  }
}

// ---- the scripts, in a real JavaScript engine

std::string run_js(const std::string& prelude, const std::string& script, const std::string& result) {
  // Each run gets a new context, so functions defined for one script cannot be found by the next.
  JSCContext* context = jsc_context_new();
  // A bare engine has no window, so the global object takes that name, and functions set on window
  // are globals as in a page. The result expression stands last because the evaluation returns the
  // value of the last statement.
  std::string source = "var window = this; var calls = [];" + prelude + "\n" + script + "\n" + result;
  // The length -1 means that the source ends at the first NUL byte. A script must therefore carry
  // a NUL in a text as an escape, or it would be cut off here.
  JSCValue* value = jsc_context_evaluate(context, source.c_str(), -1);
  // The exception belongs to the context, so it is not released here, and its message is copied
  // before the context goes.
  JSCException* exception = jsc_context_get_exception(context);
  std::string out = exception ? std::string("exception: ") + jsc_exception_get_message(exception) : "";
  if (!exception) {
    // The returned string is the caller's to free, so it is copied into out first.
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  g_object_unref(context);
  return out;
}

// A portal page of the delivery portal, as the scripts see it.
const std::string own_origin = "https://delivery.velmora.test";
// The login and logout scripts compare this origin before they do anything, so runs that expect a
// call need it in the prelude.
const std::string own_page = "window.location = {origin: \"https://delivery.velmora.test\"};";

// The explicit length 8 keeps the NUL inside the string; built from the literal alone, it would
// stop after "nul".
const std::string tricky[] = {
    "plain", "", "quote \" and 'apostrophe'", "back\\slash \\n not a break", "line\nbreak\r\ttab",
    "\u2028 and \u2029", "📦 অর্ডার 01712-345678", std::string("nul\0byte", 8), "</script><script>alert(1)</script>",
};

TEST(Scripts, CarryEveryTextUnchangedIntoOneWellFormedCall) {
  for (const std::string& text : tricky) {
    // The same text as a JSON literal. The recorded arguments are turned into JSON too, so an
    // escape that was lost or doubled on the way shows as a difference.
    std::string expected = Json(text).dump();
    EXPECT_EQ(run_js("window.setActiveTabUi = function (k) { calls.push(k); };", velmora::tab_sync_script(text),
                     "JSON.stringify(calls)"),
              "[" + expected + "]");
    EXPECT_EQ(run_js("window.postMessage = function (m, o) { calls.push(m, o); };", velmora::order_message_script(text, "https://delivery.velmora.test"),
                     "JSON.stringify(calls)"),
              "[{\"type\":\"VELMORA_AUTO_PASTE_ORDER\",\"text\":" + expected + "},\"https://delivery.velmora.test\"]");
    EXPECT_EQ(run_js("window.navigateToProductEdit = function (t) { calls.push(t); };",
                     velmora::product_edit_script(text), "JSON.stringify(calls)"),
              "[" + expected + "]");
    // The text sits in nested objects and in an array, next to a number and a null, to show that
    // the whole user value arrives and not only plain strings.
    Json user = {{"z", text}, {"a", {{"y", {1, text}}, {"b", nullptr}}}};
    EXPECT_EQ(run_js(own_page + "window.receiveEcosystemSync = function (t, u, c) { calls.push(t, u, c); };",
                     velmora::login_sync_script(text, user, text, own_origin), "JSON.stringify(calls)"),
              "[" + expected + "," + user.dump() + "," + expected + "]");
  }
}

// A login or a logout that finds the view on a document of another origin by the time it
// runs (plain http on the portal's host, another site) does nothing there.
TEST(Scripts, LoginsAndLogoutsRunOnlyInADocumentOfThePortalsOrigin) {
  const std::string receivers = "window.receiveEcosystemSync = function (t) { calls.push(t); };"
                                "window.receiveEcosystemLogout = function () { calls.push('out'); };";
  // Each origin differs from the portal's in one respect: scheme, port, no origin at all, host, or
  // only letter case. The comparison is between exact strings, so even the last is refused.
  for (const char* origin : {"http://delivery.velmora.test", "https://delivery.velmora.test:8443", "null",
                             "https://evil.example", "https://DELIVERY.velmora.test"}) {
    const std::string page = "window.location = {origin: " + Json(origin).dump() + "};";
    EXPECT_EQ(run_js(page + receivers, velmora::login_sync_script("secret", nullptr, "c", own_origin), "JSON.stringify(calls)"),
              "[]") << origin;
    EXPECT_EQ(run_js(page + receivers, velmora::logout_script(own_origin), "JSON.stringify(calls)"), "[]") << origin;
  }
  // With the right origin both scripts call their functions, in order, so the empty results above
  // come from the origin check and not from scripts that never work.
  EXPECT_EQ(run_js(own_page + receivers, velmora::login_sync_script("secret", nullptr, "c", own_origin) +
                                             velmora::logout_script(own_origin),
                   "JSON.stringify(calls)"),
            "[\"secret\",\"out\"]");
}

// Without the page's navigateToProductEdit the script sets the hash itself: the text
// between the first "#" and the next, or all of it, and then calls handleHash if there.
TEST(Scripts, ProductEditFallsBackToTheHashBetweenTheFirstTwoMarks) {
  // In the first row the text starts after the first "#" and stops at the second, so "reviews" is
  // dropped. The last row has no mark and is used whole.
  const std::pair<std::string, std::string> cases[] = {
      {"https://admin.velmora.test/#product-edit/P-1042#reviews", "product-edit/P-1042"},
      {"shop-admin.html#product-edit/P-7", "product-edit/P-7"},
      {"product-edit/P-9", "product-edit/P-9"},
  };
  for (const auto& [target, hash] : cases) {
    // The handler records the hash it sees when it is called, so this also proves that the hash is
    // set before the call.
    EXPECT_EQ(run_js("window.location = {hash: ''}; window.handleHash = function () { calls.push(window.location.hash); };",
                     velmora::product_edit_script(target), "JSON.stringify(calls)"),
              "[" + Json(hash).dump() + "]");
    // Without a handler the hash must still be set. It reads back without a leading "#" because
    // this location is a plain object, not a browser's.
    EXPECT_EQ(run_js("window.location = {hash: ''};", velmora::product_edit_script(target), "window.location.hash"), hash);
  }
}

TEST(Scripts, DoNothingWhereThePageDefinesNoFunction) {
  for (std::string script : {velmora::tab_sync_script("pay"), velmora::login_sync_script("t", nullptr, "c", own_origin),
                             velmora::logout_script(own_origin)}) {
    // The final 'ok' is reached only if the script throws nothing; otherwise run_js returns the
    // exception's text.
    EXPECT_EQ(run_js(own_page, script, "'ok'"), "ok") << script;
  }
  EXPECT_EQ(run_js(own_page + "window.receiveEcosystemLogout = function () { calls.push('out'); };",
                   velmora::logout_script(own_origin), "JSON.stringify(calls)"),
            "[\"out\"]");
}

// The activation script marks the page as the workstation's, tells it its size may have
// changed, and asks it to check its login: the last only where the page has a function for
// it, and a page with none (or with something else under that name) still gets the first two.
TEST(Scripts, TheActivationScriptMarksThePageAndAsksForTheLoginCheckOnlyWhereThereIsOne) {
  const std::string page = R"(
      var Event = function (type) { this.type = type; };
      var document = { documentElement: { classList: { add: function (c) { calls.push('class ' + c); } } } };
      window.dispatchEvent = function (e) { calls.push('event ' + e.type); };)";
  const std::string script(velmora::activation_script);
  // The third page has a string under the function's name. Checking only that the name exists
  // would try to call it and throw, so the script has to check that it is a function.
  const std::pair<std::string, std::string> cases[] = {
      {"window.checkEcosystemAuth = function (fresh) { calls.push('auth ' + fresh); };",
       R"(["class is-mac-app","event resize","auth true"])"},
      {"", R"(["class is-mac-app","event resize"])"},
      {"window.checkEcosystemAuth = 'not a function';", R"(["class is-mac-app","event resize"])"},
  };
  for (const auto& [defines, calls] : cases)
    EXPECT_EQ(run_js(page + defines, script, "JSON.stringify(calls)"), calls) << defines;
}

}  // namespace
