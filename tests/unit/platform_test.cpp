// Platform-neutral pieces: asset resolution and the JSON literal writer.
#include <gtest/gtest.h>

#include "weft/config.h"
#include "weft/json.h"
#include "weft/testing/backend.h"

namespace {

// One dummy byte serves as the content of all five assets, since the resolution test compares
// paths and does not look at contents.
const std::uint8_t bytes[] = {0};
const weft::Asset assets[] = {
    {"/index.html", bytes}, {"/main.js", bytes}, {"/style.css", bytes}, {"/docs.html", bytes}, {"/guide/index.html", bytes},
};

TEST(Assets, ResolveInOrderExactThenHtmlThenFolderIndexThenIndex) {
  // "/docs" has no exact entry, so "/docs.html" answers. "/guide" has neither, so its folder index
  // does, and "/nothing" misses all three and ends at "/index.html". "/main.js/x" must end there
  // too: a known file at the start of a path is not a match.
  const std::pair<const char*, const char*> cases[] = {
      {"/main.js", "/main.js"},          {"/style.css", "/style.css"},  {"/", "/index.html"},
      {"", "/index.html"},               {"/docs", "/docs.html"},       {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},  {"/nothing", "/index.html"},   {"/../etc/passwd", "/index.html"},
      {"/main.js/x", "/index.html"},
  };
  for (auto [path, expected] : cases) {
    const weft::Asset* asset = weft::resolve_asset(assets, path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, expected) << path;
  }
}

TEST(Assets, TextIsServedAsUtf8) {
  EXPECT_EQ(weft::asset_content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(weft::asset_content_type("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(weft::asset_content_type("/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(weft::asset_content_type("/app-icon.png"), "image/png");
}

TEST(JsonLiteral, EscapesQuotesBackslashesAndControlsOnly) {
  // The NUL case passes its length, 5, because a plain literal would end at the NUL. A byte that
  // is not UTF-8 comes out as U+FFFD (EF BF BD), while U+2028, U+2029, emoji and Bengali pass
  // through unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {"pay", "\"pay\""},
      {"a\"b", "\"a\\\"b\""},
      {"it's", "\"it's\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\u2028\u2029", "\"\u2028\u2029\""},
      {"📦 ঢাকা", "\"📦 ঢাকা\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(weft::json_literal(text), expected);
}

TEST(JsonText, IsCompactWithMembersSortedAtEveryDepth) {
  // The input is out of order at three depths: "name" before "id", "zip" before "city", and "z"
  // before "a" in an object inside an array.
  weft::Json user = weft::Json::parse(R"({"name":"Rahim","id":7,"roles":[{"z":1,"a":2}],"address":{"zip":"1207","city":"Dhaka"}})");
  EXPECT_EQ(weft::json_text(user),
            R"({"address":{"city":"Dhaka","zip":"1207"},"id":7,"name":"Rahim","roles":[{"a":2,"z":1}]})");
}

// A button without an id would read as the bar being closed; a bar without one could not
// be replaced or removed.
TEST(Notices, NeedAnIdAndButtonsWithIds) {
  weft::testing::TestBackend backend;
  weft::testing::TestWebView view(backend, "pay_view", "main", {});
  EXPECT_FALSE(view.show_notice({"", "No id.", {}, true}));
  EXPECT_FALSE(view.show_notice({"n", "A button without an id.", {{"", "Go"}}}));
  EXPECT_TRUE(view.notices().empty());
  EXPECT_TRUE(view.show_notice({"n", "Fine.", {{"go", "Go"}}}));
  // The log is compared whole, so the two refused notices must not have reached the backend
  // either.
  EXPECT_EQ(backend.log, std::vector<std::string>{"notice pay_view n: Fine. [Go]"});
}

// The test backend plays the bar as the screen shows it: one bar per id, gone before its
// owner hears of the choice, and only the buttons it offers can be pressed.
TEST(Notices, APressReportsItsButtonOnceAfterTheBarHasGone) {
  weft::testing::TestBackend backend;
  weft::testing::TestWebView view(backend, "pay_view", "main", {});
  std::vector<std::string> heard;
  // The handler looks the bar up at the moment it is called. If the bar were still there, " (still
  // shown)" would be added to the choice and the comparisons with `heard` below would fail.
  auto bar = [&](std::string text, bool closable) {
    return weft::Notice{"n", std::move(text), {{"wait", "Wait"}, {"reload", "Reload"}}, closable,
                        weft::NoticeKind::warning, [&](const std::string& choice) {
                          heard.push_back(choice + (view.notice("n") ? " (still shown)" : ""));
                        }};
  };
  ASSERT_TRUE(view.show_notice(bar("First.", false)));
  ASSERT_TRUE(view.show_notice({"other", "Below.", {}}));
  ASSERT_TRUE(view.show_notice(bar("Replaced.", false)));
  // Three calls leave two bars, because the second "n" takes over the first. It also keeps its
  // place at the front, ahead of "other".
  ASSERT_EQ(view.notices().size(), 2u);
  EXPECT_EQ(view.notices().front().text, "Replaced.");
  EXPECT_FALSE(view.press_notice("n", weft::notice_closed)) << "no close button";
  EXPECT_FALSE(view.press_notice("n", "send"));
  EXPECT_TRUE(view.press_notice("n", "reload"));
  EXPECT_FALSE(view.press_notice("n", "reload"));
  EXPECT_EQ(heard, std::vector<std::string>{"reload"});
  ASSERT_TRUE(view.show_notice(bar("Closable.", true)));
  EXPECT_TRUE(view.press_notice("n", weft::notice_closed));
  EXPECT_EQ(heard.back(), "");
  view.remove_notice("other");
  view.remove_notice("other");
  EXPECT_TRUE(view.notices().empty());
  // Of the five presses, the three refused ones leave no entry. The second removal of "other"
  // finds nothing and logs nothing.
  EXPECT_EQ(backend.ops("press"), (std::vector<std::string>{"pay_view n reload", "pay_view n (closed)"}));
  EXPECT_EQ(backend.ops("unnotice"), std::vector<std::string>{"pay_view other"});
}

}  // namespace
