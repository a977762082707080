// Platform-neutral pieces: asset resolution and the JSON literal writer.
#include <gtest/gtest.h>

#include "weft/config.h"
#include "weft/json.h"

namespace {

const std::uint8_t bytes[] = {0};
const weft::Asset assets[] = {
    {"/index.html", bytes}, {"/main.js", bytes}, {"/style.css", bytes}, {"/docs.html", bytes}, {"/guide/index.html", bytes},
};

TEST(Assets, ResolveInOrderExactThenHtmlThenFolderIndexThenIndex) {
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
  weft::Json user = weft::Json::parse(R"({"name":"Rahim","id":7,"roles":[{"z":1,"a":2}],"address":{"zip":"1207","city":"Dhaka"}})");
  EXPECT_EQ(weft::json_text(user),
            R"({"address":{"city":"Dhaka","zip":"1207"},"id":7,"name":"Rahim","roles":[{"a":2,"z":1}]})");
}

}  // namespace
