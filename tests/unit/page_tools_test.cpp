// A portal's everyday tools against the in-memory backend: the zoom steps and their memory,
// the counts in the titles and the notification marks, the find bar's words, the context
// menu's items the host carries out, and the spelling languages; the decisions alone, then
// wired to the application.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_app.h"
#include "velmora/commands.h"
#include "velmora/menus.h"
#include "velmora/portal_tools.h"
#include "velmora/scripts.h"
#include "weft/page_tools.h"

namespace {

using weft::Json;
using weft::testing::TestBackend;

// Takes the backend's log lines of one kind, in the order they were logged, without the kind
// itself: a zoom of pay_view to 1.1 reads "pay_view 1.1". Tests compare whole lists, so they clear
// the log whenever earlier steps have left lines of the same kind.
std::vector<std::string> lines_of(const TestBackend& backend, std::string_view kind) { return backend.ops(kind); }

// ---- the decisions

TEST(Zoom, StepsAsABrowserDoesAndHoldsAtEitherEnd) {
  struct Case {
    double from;
    int steps;
    double to;
  };
  // Steps are signed and move along a fixed ladder rather than by a factor: 1.0 with 3 steps
  // passes 1.1 and 1.25 and lands on 1.5. Counts beyond the ladder stop at 0.5 or 3.0, which is
  // why -99 and 99 are legal input.
  const Case cases[] = {
      {1.0, 1, 1.1},   {1.1, 1, 1.25},  {1.25, -1, 1.1}, {1.0, -1, 0.9},  {0.9, -1, 0.8},  {0.8, -1, 0.75},
      {0.75, -1, 0.67}, {0.67, -1, 0.5}, {0.5, -1, 0.5},  {3.0, 1, 3.0},   {2.5, 1, 3.0},   {1.0, 3, 1.5},
      {1.0, -99, 0.5}, {1.0, 99, 3.0},
      // A level between two steps (set by other means) goes to the next step each way.
      {1.2, 1, 1.25},  {1.2, -1, 1.1},  {1.3, 1, 1.5},   {1.3, -1, 1.25},
      // Nonsense starts from 100 %.
      {0.0, 1, 1.1},   {-2.0, -1, 0.9}, {std::numeric_limits<double>::quiet_NaN(), 1, 1.1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(velmora::zoom_step(c.from, c.steps), c.to) << c.from << " " << c.steps;
}

TEST(Zoom, AReadBackLevelIsOneOfTheStepsOrNothing) {
  // A number within the range snaps to the nearest step, so 0.6667 gives 0.67 and 1.26 gives 1.25.
  // One outside it, such as 0.2 or 3.5, gives nothing rather than the nearest end. Other JSON
  // types are not converted, not even "1.25" or true.
  const std::pair<Json, std::optional<double>> cases[] = {
      {Json(1.25), 1.25}, {Json(0.5), 0.5},   {Json(3), 3.0},     {Json(0.6667), 0.67}, {Json(1.26), 1.25},
      {Json(0.2), {}},    {Json(3.5), {}},    {Json(-1), {}},     {Json("1.25"), {}},   {Json(true), {}},
      {Json(), {}},       {Json::array({1.25}), {}},              {Json::object({{"level", 1.25}}), {}},
  };
  for (const auto& [saved, level] : cases) EXPECT_EQ(velmora::zoom_from_setting(saved), level) << saved.dump();
  // Infinity is still a floating-point value, so a check of the type alone would let it through;
  // it has to give nothing like other levels out of range.
  EXPECT_EQ(velmora::zoom_from_setting(Json(std::numeric_limits<double>::infinity())), std::nullopt);
}

TEST(Zoom, TheTitleBarNamesTheLevelOnlyAwayFrom100) {
  // The empty label is also what takes a shown level away: after a reset the title bar is sent the
  // zoom script with "".
  EXPECT_EQ(velmora::zoom_label(1.0), "");
  EXPECT_EQ(velmora::zoom_label(1.25), "125 %");
  EXPECT_EQ(velmora::zoom_label(0.67), "67 %");
  EXPECT_EQ(velmora::zoom_label(3.0), "300 %");
}

TEST(Badges, OnlyACountInParenthesesAtTheVeryStartCounts) {
  // No count and a count of zero differ: "(0) Orders" gives 0, "Orders (3)" gives nothing. Between
  // the parentheses only ASCII digits may stand, so signs, a decimal point and the Arabic-Indic
  // three are refused. No space is needed after the closing one. A number too large for unsigned
  // becomes the largest unsigned instead of wrapping to a small, believable count.
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"(3) Orders", 3u},      {"(12)Orders", 12u},   {"(0) Orders", 0u},      {"(007) Orders", 7u},
      {"(99999999999) Big", std::numeric_limits<unsigned>::max()},
      {"Orders (3)", {}},      {" (3) Orders", {}},   {"(3 Orders", {}},       {"() Orders", {}},
      {"(-3) Orders", {}},     {"(+3) Orders", {}},   {"(3.5) Orders", {}},    {"(٣) Orders", {}},
      {"(3", {}},              {"", {}},              {"(x) Orders", {}},
  };
  for (auto [title, count] : cases) EXPECT_EQ(velmora::title_count(title), count) << title;
}

TEST(Badges, TabsShowUpTo99AndTheTotalCountsAMarkedPortalAsOne) {
  // Zero gives an empty text, so a tab with nothing waiting shows no number; the cut to "99+"
  // begins at 100, not at 99.
  EXPECT_EQ(velmora::badge_text(0), "");
  EXPECT_EQ(velmora::badge_text(1), "1");
  EXPECT_EQ(velmora::badge_text(99), "99");
  EXPECT_EQ(velmora::badge_text(100), "99+");
  velmora::PortalMarks marks;
  EXPECT_EQ(velmora::waiting_total(marks), 0u);
  // The expected total is 3 + 120 from the counts, plus 1 for pay, which is marked but has no
  // count: 124. The mark on delivery adds nothing because its count already covers it.
  marks.counts = {{"delivery", 3}, {"admin", 120}};
  marks.notified = {"delivery", "pay"};
  // Delivery's notification is one of its three; Quick Pay has only its mark.
  EXPECT_EQ(velmora::waiting_total(marks), 124u);
  // With delivery's 3 and the mark on pay still there, a plain unsigned sum would wrap round to 3.
  // The total has to stay at the largest value.
  marks.counts["admin"] = std::numeric_limits<unsigned>::max();
  EXPECT_EQ(velmora::waiting_total(marks), std::numeric_limits<unsigned>::max());
  EXPECT_EQ(velmora::tray_tooltip_text(0), "Velmora");
  EXPECT_EQ(velmora::tray_tooltip_text(4), "Velmora: 4 waiting");
}

TEST(PageMenu, AWebSearchCarriesTheSelectionFormEncodedAndCut) {
  // Blanks at both ends are dropped before encoding, while the space inside becomes a plus sign as
  // in a submitted form.
  EXPECT_EQ(velmora::web_search_address("  Jamdani saree\n"), "https://www.google.com/search?q=Jamdani+saree");
  // Left as they are, & would start another parameter and # would end the query, so the search
  // would lose part of the selection.
  EXPECT_EQ(velmora::web_search_address("a&b=c#d/e?f"), "https://www.google.com/search?q=a%26b%3Dc%23d%2Fe%3Ff");
  // A search backwards from position 0 can match only at the start, so this asks whether the
  // address begins with the two characters' six encoded bytes.
  EXPECT_EQ(velmora::web_search_address("শা").rfind("https://www.google.com/search?q=%E0%A6%B6%E0%A6%BE", 0), 0u);
  // A blank selection gives no address at all, which callers must take as nothing to open.
  EXPECT_EQ(velmora::web_search_address(" \t\n"), "");
  // A whole page selected is cut to a query's size, never inside a character.
  std::string long_text;
  // Each of these letters is three bytes in UTF-8, so the text is 1500 bytes long. The cut is
  // exercised only while max_search_bytes is below that.
  for (int i = 0; i < 500; ++i) long_text += "শ";
  std::string address = velmora::web_search_address(long_text);
  std::string query = address.substr(std::string("https://www.google.com/search?q=").size());
  // A three-byte letter takes nine characters once encoded. A length divisible by nine means no
  // letter was split; for example, a cut after 100 raw bytes would leave one stray byte and a
  // length of 300.
  EXPECT_EQ(query.size() % std::string("%E0%A6%B6").size(), 0u);
  // Dividing by three turns encoded characters back into raw bytes: the limit applies to the text
  // before it is encoded.
  EXPECT_LE(query.size() / 3, velmora::max_search_bytes);
  EXPECT_EQ(query.rfind("%E0%A6%B6"), query.size() - 9);
}

TEST(FindBar, SaysWhichMatchOfHowMany) {
  // The arguments are the words sought, the current match counted from 1, and the total. No total
  // means the count has not come in yet, which must not read as "No matches"; a total of 0 does.
  // With no words the text stays empty whatever the numbers say.
  EXPECT_EQ(weft::find_status_text("", 0, std::nullopt), "");
  EXPECT_EQ(weft::find_status_text("", 1, 4u), "");
  EXPECT_EQ(weft::find_status_text("dh", 0, std::nullopt), "");  // still counting
  EXPECT_EQ(weft::find_status_text("dh", 0, 0u), "No matches");
  EXPECT_EQ(weft::find_status_text("dh", 3, 17u), "3 of 17");
  // A position beyond the total, as when matches have gone since the last step, is held at the
  // total. The next case shows that a large total is capped in the text alone while the position
  // stays exact.
  EXPECT_EQ(weft::find_status_text("dh", 9, 4u), "4 of 4");
  EXPECT_EQ(weft::find_status_text("dh", 7, 5000u), "7 of 1000+");
  // Matches are numbered from 1, and 0 means none is current yet. Steps wrap at both ends, so
  // previous from 0 goes to the last match, just as it does from 1. With no matches the answer is
  // 0, which also keeps the wrap from dividing by or landing on a match that does not exist.
  EXPECT_EQ(weft::step_match(1, 4, weft::FindDirection::next), 2u);
  EXPECT_EQ(weft::step_match(4, 4, weft::FindDirection::next), 1u);
  EXPECT_EQ(weft::step_match(1, 4, weft::FindDirection::previous), 4u);
  EXPECT_EQ(weft::step_match(0, 4, weft::FindDirection::previous), 4u);
  EXPECT_EQ(weft::step_match(3, 0, weft::FindDirection::next), 0u);
}

TEST(PageMenu, TheSearchItemNamesTheSelectionShortly) {
  EXPECT_EQ(weft::search_label("Jamdani"), "Search the Web for \u201CJamdani\u201D");
  // The label has to fit on one menu line, so a run of spaces, tabs and line breaks becomes one
  // space and the ends are trimmed.
  EXPECT_EQ(weft::search_label("  Jamdani \n\t saree  "), "Search the Web for \u201CJamdani saree\u201D");
  // The ellipsis appears only when something was cut off. The limit counts code points: in the
  // Bangla case below, 2 keeps the letter and its vowel sign, six bytes in all.
  EXPECT_EQ(weft::search_label("abcdefghij", 4), "Search the Web for \u201Cabcd\u2026\u201D");
  // Characters, not bytes.
  EXPECT_EQ(weft::search_label("শাড়ি", 2), "Search the Web for \u201Cশা\u2026\u201D");
}

TEST(Spelling, TheDesktopsLanguagesFirstThenEnglishAndBanglaWhereADictionaryExists) {
  const std::vector<std::string> wanted = {"en_US", "bn_BD"};
  // Builds the test for an installed dictionary from a plain set. The set is captured by value
  // because the returned callable outlives this call.
  auto having = [](std::set<std::string> dictionaries) {
    return [dictionaries](const std::string& name) { return dictionaries.count(name) > 0; };
  };
  using Names = std::vector<std::string>;
  const std::set<std::string> debian = {"en_US", "bn_BD", "bn_IN"};
  // "C" names no language, so only the wanted names remain, in their own order.
  EXPECT_EQ(weft::spelling_languages({"C"}, wanted, having(debian)), (Names{"en_US", "bn_BD"}));
  // The encoding is cut off, which makes the first two entries the same name; it is taken once.
  // "bn" has no country and is passed over, and the desktop's order puts Bangla before English.
  EXPECT_EQ(weft::spelling_languages({"bn_BD.UTF-8", "bn_BD", "bn", "C"}, wanted, having(debian)),
            (Names{"bn_BD", "en_US"}));
  // Both the encoding and the modifier are dropped. Each language is taken once, so bn_IN keeps
  // the wanted bn_BD out although its dictionary exists.
  EXPECT_EQ(weft::spelling_languages({"bn_IN.UTF-8@latin", "C"}, wanted, having(debian)), (Names{"bn_IN", "en_US"}));
  // A desktop language with a dictionary is checked too; one without stands for nothing.
  EXPECT_EQ(weft::spelling_languages({"de_DE.UTF-8", "en_GB.UTF-8"}, wanted, having({"de_DE", "en_US", "bn_BD"})),
            (Names{"de_DE", "en_US", "bn_BD"}));
  // Here en_GB has a dictionary and stands for English, so en_US is not added. In the case above
  // it had none, and en_US took the place.
  EXPECT_EQ(weft::spelling_languages({"en_GB.UTF-8"}, wanted, having({"en_GB", "en_US", "bn_BD"})),
            (Names{"en_GB", "bn_BD"}));
  // Without dictionaries nothing is checked; odd names are never asked about.
  EXPECT_EQ(weft::spelling_languages({"en_US"}, wanted, having({})), Names{});
  // The recorder says yes to every name, so one that slipped past the check of its form would show
  // up here. The wanted list is checked the same way, hence "xx".
  std::vector<std::string> asked;
  auto record = [&](const std::string& name) {
    asked.push_back(name);
    return true;
  };
  (void)weft::spelling_languages({"../../etc", "en_us", "EN_US", "e_US", "en_USA", "POSIX", ""}, {"xx"}, record);
  EXPECT_EQ(asked, Names{});
  // A backend learns every candidate in one go beforehand by answering that none has a
  // dictionary: that asks about every name a choice with dictionaries could ask about.
  auto asked_when = [&](const Names& desktop, bool found) {
    std::set<std::string> names;
    (void)weft::spelling_languages(desktop, wanted, [&](const std::string& name) {
      names.insert(name);
      return found;
    });
    return names;
  };
  // Answering no gives the widest set of questions, since no language is ever settled and each
  // wanted name is still asked about. A yes may end the search for a language early.
  EXPECT_EQ(asked_when({"bn_BD.UTF-8", "bn_BD", "bn", "C"}, false), (std::set<std::string>{"bn_BD", "en_US"}));
  for (const Names& desktop : {Names{"C"}, Names{"bn_BD.UTF-8", "bn_BD", "bn", "C"}, Names{"de_DE.UTF-8", "en_GB.UTF-8"}}) {
    const std::set<std::string> candidates = asked_when(desktop, false);
    // Names asked about when dictionaries are found must all be among the candidates; otherwise a
    // backend that looked them up beforehand would have no answer for one.
    for (const std::string& name : asked_when(desktop, true)) EXPECT_TRUE(candidates.count(name)) << name;
  }
}

// ---- wired to the application

TEST(ZoomWiring, KeysMenuAndGestureZoomOnePortalRememberItAndShowItBesideItsTab) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    // The menu items carry no portal of their own and act on the one held in this state, so
    // setting it decides which view they zoom.
    app.state<velmora::ActivePortal>()->set("pay");
    b.choose("menu_zoom_in");
    b.choose("menu_zoom_in");
    EXPECT_EQ(lines_of(b, "zoom"), (std::vector<std::string>{"pay_view 1.1", "pay_view 1.25"}));
    EXPECT_EQ(b.settings.at("zoom.pay"), Json(1.25));
    EXPECT_EQ(lines_of(b, "evaluate").back(), "main " + velmora::portal_zoom_script("pay", "125 %"));
    // The gesture over a portal zooms that portal, whichever is on show.
    b.clear_log();
    b.test_webview("admin_view")->zoom_gesture(-1);
    EXPECT_EQ(lines_of(b, "zoom"), std::vector<std::string>{"admin_view 0.9"});
    EXPECT_EQ(b.settings.at("zoom.admin"), Json(0.9));
    // At either end nothing changes and nothing is written.
    b.clear_log();
    // From 0.9 there are four steps down, 0.8, 0.75, 0.67 and 0.5, so the last four of these
    // gestures already meet the end.
    for (int i = 0; i < 8; ++i) b.test_webview("admin_view")->zoom_gesture(-1);
    EXPECT_EQ(lines_of(b, "zoom").back(), "admin_view 0.5");
    std::size_t writes = lines_of(b, "setting").size();
    b.test_webview("admin_view")->zoom_gesture(-1);
    EXPECT_EQ(lines_of(b, "setting").size(), writes);
    // Back to 100 %: the setting goes, and so does the label beside the tab.
    b.clear_log();
    // The reset goes to pay, still the portal on show, although admin was the last one zoomed.
    b.choose("menu_zoom_reset");
    EXPECT_EQ(lines_of(b, "zoom"), std::vector<std::string>{"pay_view 1"});
    // 100 % is kept as the absence of a setting, not as a stored 1.
    EXPECT_EQ(b.settings.count("zoom.pay"), 0u);
    EXPECT_EQ(lines_of(b, "evaluate").back(), "main " + velmora::portal_zoom_script("pay", ""));
    // The title bar page itself is never zoomed.
    for (const std::string& line : lines_of(b, "zoom")) EXPECT_NE(line.rfind("main", 0), 0u) << line;
  });
}

TEST(ZoomWiring, TheTitleBarsResetIsACheckedCommand) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    // Two steps take admin to 1.25, so the later reset has something to undo.
    b.test_webview("admin_view")->zoom_gesture(2);
    b.clear_log();
    auto call = [&](Json args) {
      weft::Invocation invocation{"reset_zoom", std::move(args), {"main", "main", "velmora://app/index.html", ""}, nullptr};
      std::optional<weft::Result<Json>> answer;
      // The answer is written into a local of this helper, so the command has to respond before
      // dispatch_command returns.
      invocation.respond = [&](weft::Result<Json> r) { answer = std::move(r); };
      // True means the command was recognised, even when its arguments are refused; the refusal
      // itself travels in the answer.
      EXPECT_TRUE(velmora::dispatch_command(app, invocation));
      return answer;
    };
    EXPECT_FALSE(call(Json::object())->ok());
    EXPECT_FALSE(call({{"portal", 2}})->ok());
    // A missing portal and one that is not a string are both refused before any view is touched.
    EXPECT_TRUE(lines_of(b, "zoom").empty());
    EXPECT_TRUE(call({{"portal", "admin"}})->ok());
    EXPECT_EQ(lines_of(b, "zoom"), std::vector<std::string>{"admin_view 1"});
  });
}

TEST(ZoomWiring, ARememberedZoomComesBackAndADamagedOneIsLeftAlone) {
  TestBackend backend;
  // The settings are filled in before the application starts, because it restores the levels then.
  // Only 1.5 is usable: "huge" has the wrong type and 40 is out of range, so those views stay at
  // 1.0.
  backend.settings = {{"zoom.pay", Json(1.5)}, {"zoom.admin", Json("huge")}, {"zoom.delivery", Json(40)}};
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    EXPECT_DOUBLE_EQ(b.test_webview("pay_view")->zoom(), 1.5);
    EXPECT_DOUBLE_EQ(b.test_webview("admin_view")->zoom(), 1.0);
    EXPECT_DOUBLE_EQ(b.test_webview("delivery_view")->zoom(), 1.0);
    // A title bar page that loads shows it beside its tab; nothing is said of the others.
    b.test_webview("main")->fire({weft::WebViewEventKind::loaded});
    EXPECT_EQ(lines_of(b, "evaluate"), std::vector<std::string>{"main " + velmora::portal_zoom_script("pay", "150 %")});
  });
}

TEST(BadgeWiring, APortalsOwnTitleCountsOnItsTabTheLauncherAndTheTray) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    weft::testing::TestWebView* admin = b.test_webview("admin_view");
    admin->set_title("(4) Orders");
    // The last argument is the notification mark, kept apart from the count: a number in the title
    // does not set it.
    EXPECT_EQ(lines_of(b, "evaluate"), std::vector<std::string>{"main " + velmora::portal_badge_script("admin", "4", false)});
    EXPECT_EQ(b.launcher_count, 4u);
    EXPECT_EQ(b.tray_tooltip, "Velmora: 4 waiting");
    // The same count again says nothing new.
    b.clear_log();
    admin->set_title("(4) Orders, 2 unread");
    EXPECT_TRUE(b.log.empty());
    // A page of another site, or plain http on the portal's host, speaks for nothing.
    for (const char* url : {"https://evil.example/", "http://admin.velmora.test/", "https://admin.velmora.test:8443/"}) {
      admin->set_url(url);
      admin->set_title("(9) Orders");
      // The first address has to bring the 4 from before down to 0; the other two have to keep it
      // there although the title claims 9. Scheme, host and port all take part in the decision.
      EXPECT_EQ(b.launcher_count, 0u) << url;
    }
    admin->set_url("https://admin.velmora.test/orders");
    admin->set_title("(120) Orders");
    EXPECT_EQ(lines_of(b, "evaluate").back(), "main " + velmora::portal_badge_script("admin", "99+", false));
    // Only the tab's text is shortened to "99+"; the launcher gets the full number.
    EXPECT_EQ(b.launcher_count, 120u);
    admin->set_title("Orders");
    EXPECT_EQ(b.launcher_count, 0u);
    EXPECT_EQ(b.tray_tooltip, "Velmora");
  });
}

TEST(BadgeWiring, ANotificationFromAHiddenPortalMarksItsTabUntilItIsShown) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    // Calls the handler the application installed on the view, with the view's own address as the
    // sender, as a notification from the portal's page would arrive.
    auto notify = [&](const char* label) {
      weft::testing::TestWebView* view = b.test_webview(label);
      view->options().on_notification({"New order", "", "", view->url()});
    };
    // The portal on show is seen already.
    notify("delivery_view");
    EXPECT_EQ(b.launcher_count, 0u);
    notify("pay_view");
    notify("pay_view");
    // Two notifications leave one mark, which counts as 1, and the second sends nothing more to
    // the title bar.
    EXPECT_EQ(b.launcher_count, 1u);
    EXPECT_EQ(lines_of(b, "evaluate"), std::vector<std::string>{"main " + velmora::portal_badge_script("pay", "", true)});
    // Any switch to it clears the mark; a switch elsewhere does not.
    velmora::switch_portal(app, "admin");
    EXPECT_EQ(b.launcher_count, 1u);
    b.clear_log();
    // The tray item is another way to switch than the direct call above, and it has to clear the
    // mark as well.
    b.choose("tray_pay");
    EXPECT_EQ(b.launcher_count, 0u);
    EXPECT_EQ(lines_of(b, "evaluate").back(), "main " + velmora::portal_badge_script("pay", "", false));
  });
}

TEST(PageMenuWiring, TheHostCarriesOutItsItemsForItsOwnPortal) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    weft::testing::TestWebView* admin = b.test_webview("admin_view");
    admin->choose_page_menu({weft::PageMenuChoice::reload});
    admin->choose_page_menu({weft::PageMenuChoice::print});
    // Runs whatever the menu choices have queued before the log is read.
    b.run_pending();
    EXPECT_EQ(lines_of(b, "reload"), std::vector<std::string>{"admin_view"});
    EXPECT_EQ(lines_of(b, "print"), std::vector<std::string>{"admin_view"});
    // The page chose the link: only web, mail and telephone addresses reach the browser.
    for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "-h", "velmora-action://open-url?url=x", ""})
      admin->choose_page_menu({weft::PageMenuChoice::open_link_in_browser, link});
    admin->choose_page_menu({weft::PageMenuChoice::open_link_in_browser, "https://courier.example/track?id=7"});
    admin->choose_page_menu({weft::PageMenuChoice::search_web, {}, "  "});
    admin->choose_page_menu({weft::PageMenuChoice::search_web, {}, "Jamdani saree"});
    // The exact list also proves the refusals: none of the five links above, nor the blank
    // selection, left a line.
    EXPECT_EQ(lines_of(b, "open"), (std::vector<std::string>{"https://courier.example/track?id=7",
                                                             "https://www.google.com/search?q=Jamdani+saree"}));
    // Find and its steps go to the portal on show.
    app.state<velmora::ActivePortal>()->set("pay");
    b.choose("menu_find");
    b.choose("menu_find_next");
    b.choose("menu_find_previous");
    // One line only: stepping through matches does not open the bar again.
    EXPECT_EQ(lines_of(b, "find_bar"), std::vector<std::string>{"pay_view"});
    EXPECT_EQ(lines_of(b, "find"), (std::vector<std::string>{"pay_view next", "pay_view previous"}));
  });
}

TEST(PageMenuWiring, PortalViewsHaveTheirToolsAndTheTitleBarNone) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
      const weft::WebViewOptions& options = b.test_webview(label)->options();
      EXPECT_TRUE(options.find_bar) << label;
      EXPECT_TRUE(options.on_zoom_gesture) << label;
      EXPECT_TRUE(options.on_page_menu) << label;
    }
    EXPECT_FALSE(b.test_webview("main")->options().find_bar);
    // Without the find_bar option a request to open the bar is turned down and says so by
    // returning false.
    EXPECT_FALSE(b.test_webview("main")->open_find_bar());
  });
}

TEST(PrintChoice, TheCheckItemTurnsItOnForThePortalOnShowAndItsMarkFollowsTheSwitches) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App& app, TestBackend& b) {
    const std::string item(velmora::print_choice_item);
    EXPECT_FALSE(b.menu_checks.at(item));
    velmora::switch_portal(app, "pay");
    b.clear_log();
    b.choose(item);
    // Setting and print mode belong to one portal: turning the choice on for pay leaves admin with
    // the dialog.
    EXPECT_EQ(b.settings.at("print_without_asking.pay"), Json(true));
    EXPECT_EQ(b.test_webview("pay_view")->print_mode(), weft::PrintMode::without_asking);
    EXPECT_EQ(b.test_webview("admin_view")->print_mode(), weft::PrintMode::dialog);
    EXPECT_TRUE(b.menu_checks.at(item));
    // The mark shows the way of printing of the portal on show, whatever switched.
    b.choose("menu_admin");
    // A single menu item serves all portals, so each switch has to set its mark anew from the
    // portal now on show; otherwise pay's mark would stay while admin prints with the dialog.
    EXPECT_FALSE(b.menu_checks.at(item));
    b.choose("tray_pay");
    EXPECT_TRUE(b.menu_checks.at(item));
    // Off again: the setting goes, the dialog comes back.
    b.choose(item);
    EXPECT_EQ(b.settings.count("print_without_asking.pay"), 0u);
    EXPECT_EQ(b.test_webview("pay_view")->print_mode(), weft::PrintMode::dialog);
    EXPECT_FALSE(b.menu_checks.at(item));
    // A setting that cannot be kept changes nothing, so the mark never says what is not so.
    b.fail_settings = true;
    // The choice is off at this point, so this tries to turn it on. Mode and mark may change only
    // if the setting was stored.
    b.choose(item);
    EXPECT_EQ(b.test_webview("pay_view")->print_mode(), weft::PrintMode::dialog);
    EXPECT_FALSE(b.menu_checks.at(item));
  });
}

TEST(PrintChoice, ComesBackAtStartAndOnlyTrueTurnsItOn) {
  TestBackend backend;
  // Nothing is converted to a boolean: "yes" and 1 might pass for true elsewhere, but here they
  // leave the dialog in place, so a damaged setting cannot make a portal print unasked.
  backend.settings = {{"print_without_asking.pay", Json(true)},
                      {"print_without_asking.admin", Json("yes")},
                      {"print_without_asking.delivery", Json(1)}};
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    EXPECT_EQ(b.test_webview("pay_view")->print_mode(), weft::PrintMode::without_asking);
    EXPECT_EQ(b.test_webview("admin_view")->print_mode(), weft::PrintMode::dialog);
    EXPECT_EQ(b.test_webview("delivery_view")->print_mode(), weft::PrintMode::dialog);
    // The delivery portal is on show at start.
    EXPECT_FALSE(b.menu_checks.at(std::string(velmora::print_choice_item)));
    b.choose("menu_pay");
    EXPECT_TRUE(b.menu_checks.at(std::string(velmora::print_choice_item)));
  });
}

TEST(PrintChoice, AFailedPrintSaysSoOverItsPortal) {
  TestBackend backend;
  unit::with_app(backend, [](weft::App&, TestBackend& b) {
    b.test_webview("pay_view")->fail_print("The printer \"Kitchen\" is out of paper");
    const weft::Notice* notice = b.test_webview("pay_view")->notice(velmora::print_failed_notice_id);
    // On failure this leaves only the lambda, which is enough to keep the null pointer from being
    // read below.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "Quick Pay could not print: The printer \"Kitchen\" is out of paper");
    EXPECT_TRUE(notice->closable);
    EXPECT_EQ(notice->kind, weft::NoticeKind::warning);
    // With no reason given, the sentence ends in a full stop instead of a colon with nothing after
    // it.
    EXPECT_EQ(velmora::print_failed_notice("Store Admin", "").text, "Store Admin could not print.");
  });
}

}  // namespace
