// The saved session-cookie file: what the application writes it reads back, and a damaged
// file costs the saved sessions and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "weft/cookie_file.h"

namespace {

using weft::SameSite;
using weft::SavedCookie;

const SavedCookie login{"sid", "a1b2", "delivery.velmora.test", "/", true, true, SameSite::strict};

TEST(CookieFile, ReadsBackWhatItWrites) {
  const std::vector<SavedCookie> cookies = {
      login,
      {"theme", "dark mode", ".velmora.test", "/admin", false, false, SameSite::none},
      {"ünï", "välue=\"x\"", "pay.velmora.test", "/a;b", false, true, SameSite::lax},
      {"", "", "velmora.test", "/", false, false, SameSite::lax},
  };
  EXPECT_EQ(weft::read_cookie_file(weft::write_cookie_file(cookies)), cookies);
  EXPECT_EQ(weft::read_cookie_file(weft::write_cookie_file({})), std::vector<SavedCookie>{});
}

// More than the reader takes: the file stays readable, and the small login cookie is kept
// while big ones are left out, however the jar orders them.
TEST(CookieFile, AJarTooBigForTheFileKeepsItsSmallCookies) {
  std::vector<SavedCookie> cookies;
  for (int i = 0; i < 1200; ++i)
    cookies.push_back({"junk" + std::to_string(i), std::string(4000, 'x'), "ads.example", "/", false, false, SameSite::lax});
  cookies.insert(cookies.begin() + 600, login);
  std::string text = weft::write_cookie_file(cookies);
  EXPECT_LE(text.size(), weft::max_cookie_file_bytes);
  std::vector<SavedCookie> read = weft::read_cookie_file(text);
  EXPECT_GT(read.size(), 1000u);  // only as many as must go are left out
  EXPECT_LT(read.size(), cookies.size());
  EXPECT_NE(std::find(read.begin(), read.end(), login), read.end());
}

TEST(CookieFile, DamagedFilesAndEntriesAreDroppedAndTheRestKept) {
  // Every file holds the good login entry next to the damage, where it can; the reader
  // keeps what is sound and never throws.
  const std::string good =
      R"({"name":"sid","value":"a1b2","domain":"delivery.velmora.test","path":"/","secure":true,"http_only":true,"same_site":2})";
  struct Case {
    std::string text;
    size_t kept;
  };
  const Case cases[] = {
      {"[" + good + "]", 1},
      // A member of the wrong type: this once stopped every launch.
      {"[" + good + R"(,{"name":"x","value":"1","domain":"d","path":"/","secure":"yes"})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"1","domain":"d","path":"/","http_only":1})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"1","domain":"d","path":"/","same_site":"lax"})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"1","domain":"d","path":"/","same_site":7})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"1","domain":"d","path":"/","same_site":1.5})" + "]", 1},
      {"[" + good + R"(,{"name":1,"value":"1","domain":"d","path":"/"})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":null,"domain":"d","path":"/"})" + "]", 1},
      // Missing members, empty domain or path, values the engine would never hold.
      {"[" + good + R"(,{"name":"x","domain":"d","path":"/"})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"1","domain":"","path":"/"})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"1","domain":"d","path":""})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"a\r\nSet-Cookie: y=2","domain":"d","path":"/"})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"a\u0000b","domain":"d","path":"/"})" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"a; y=2","domain":"d","path":"/"})" + "]", 1},
      // Entries that are no objects, and unknown members (ignored).
      {"[" + good + R"(,1,"x",null,[],true)" + "]", 1},
      {"[" + good + R"(,{"name":"x","value":"1","domain":"d","path":"/","later":{"a":[1]}})" + "]", 2},
      // Files that are not a list of cookies at all.
      {"", 0},
      {"null", 0},
      {"{}", 0},
      {good, 0},
      {"[" + good, 0},                                     // cut short
      {"[" + good + "]]", 0},                              // trailing bytes
      {"[" + good + ",]", 0},
      {std::string("[\"\xff\xfe\"]"), 0},                  // not UTF-8
      {std::string(100000, '[') + std::string(100000, ']'), 0},
      {std::string("\0[]", 3), 0},
      {"[" + good + "]" + std::string(weft::max_cookie_file_bytes, ' '), 0},  // larger than any file we write
  };
  for (const Case& c : cases) {
    std::vector<SavedCookie> cookies;
    EXPECT_NO_THROW(cookies = weft::read_cookie_file(c.text)) << c.text.substr(0, 120);
    EXPECT_EQ(cookies.size(), c.kept) << c.text.substr(0, 120);
    if (!cookies.empty()) {
      EXPECT_EQ(cookies.front(), login) << c.text.substr(0, 120);
    }
  }
}

// Only the portals' domain's cookies outlive a run: a frame of another site keeps nothing.
TEST(CookieFile, OnlyTheDomainAndItsSubdomainsAreKept) {
  const std::pair<const char*, bool> cases[] = {
      {"velmora.test", true},          {".velmora.test", true},    {"delivery.velmora.test", true},
      {".pay.velmora.test", true},     {"DELIVERY.Velmora.TEST", true}, {"a.b.velmora.test", true},
      {"courier.example", false},      {".courier.example", false}, {"evilvelmora.test", false},
      {"velmora.test.evil.com", false}, {"test", false},           {".test", false},
      {"", false},                     {".", false},
  };
  for (const auto& [domain, kept] : cases) EXPECT_EQ(weft::cookie_in_domain(domain, "velmora.test"), kept) << domain;
  EXPECT_TRUE(weft::cookie_in_domain("courier.example", ""));
}

}  // namespace

namespace {

// The last two labels, enough for the names below.
std::string last_two_labels(std::string_view host) {
  std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(host);
  std::size_t before = host.rfind('.', dot - 1);
  return std::string(before == std::string_view::npos ? host : host.substr(before + 1));
}

SavedCookie small(const std::string& name, const std::string& domain, bool http_only = false) {
  return {name, "1", domain, "/", true, http_only, SameSite::lax};
}

std::size_t count_host(const std::vector<SavedCookie>& cookies, const std::string& domain) {
  return std::size_t(std::count_if(cookies.begin(), cookies.end(), [&](const SavedCookie& c) { return c.domain == domain; }));
}

bool holds(const std::vector<SavedCookie>& cookies, const SavedCookie& cookie) {
  return std::find(cookies.begin(), cookies.end(), cookie) != cookies.end();
}

// A page that floods the jar crowds out only its own host's cookies: the logins of the
// other portals (same site) and of other sites stay, and so does a login that a server set
// on the flooding host itself (HttpOnly: no page script can make one).
TEST(CookieCaps, AFloodingHostCrowdsOutOnlyItsOwnCookies) {
  const SavedCookie delivery_login = small("sid", "delivery.velmora.test", true);
  const SavedCookie admin_login = small("sid", "admin.velmora.test");
  const SavedCookie pay_login = small("sid", ".velmora.test");
  const SavedCookie other_site = small("pref", "courier.example");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> flood;  // host and how many
    std::size_t flooding_host_keeps;
  };
  const Case cases[] = {
      {"one portal floods its own host", {{"delivery.velmora.test", 27000}}, weft::max_cookies_per_site - 3},
      {"flood shared by two hosts of the site", {{"delivery.velmora.test", 500}, {"admin.velmora.test", 500}}, 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SavedCookie> jar = {admin_login};
    for (const auto& [host, count] : c.flood)
      for (std::size_t i = 0; i < count; ++i) jar.push_back(small("f" + std::to_string(i), host));
    // Logins saved after the flood as well as before it.
    jar.push_back(delivery_login);
    jar.push_back(pay_login);
    jar.push_back(other_site);
    std::vector<SavedCookie> kept = weft::cap_cookies(jar, last_two_labels);
    for (const SavedCookie& login : {delivery_login, admin_login, pay_login, other_site}) EXPECT_TRUE(holds(kept, login)) << login.domain;
    EXPECT_EQ(count_host(kept, "delivery.velmora.test"), c.flooding_host_keeps + 1);
    EXPECT_LE(kept.size() - 1, weft::max_cookies_per_site);  // the other site's one cookie aside
  }
}

// The total bound: many sites of a few hundred cookies each share it evenly, and sites
// with few cookies keep them all.
TEST(CookieCaps, ManySitesShareTheTotalAndSmallOnesKeepEverything) {
  std::vector<SavedCookie> jar;
  for (int site = 0; site < 40; ++site)
    for (int i = 0; i < 200; ++i) jar.push_back(small("c" + std::to_string(i), "www.site" + std::to_string(site) + ".example"));
  for (int i = 0; i < 5; ++i) jar.push_back(small("login" + std::to_string(i), "pay.velmora.test"));
  std::vector<SavedCookie> kept = weft::cap_cookies(jar, last_two_labels);
  EXPECT_EQ(kept.size(), weft::max_cookies);
  EXPECT_EQ(count_host(kept, "pay.velmora.test"), 5u);
  // (3000 - 5) / 40 = 74 each, and the 35 left over to the first sites.
  EXPECT_EQ(count_host(kept, "www.site0.example"), 75u);
  EXPECT_EQ(count_host(kept, "www.site39.example"), 74u);
  // Kept in the jar's order, the earlier of a host's cookies first.
  EXPECT_EQ(kept.front(), jar.front());
  EXPECT_TRUE(holds(kept, small("c73", "www.site39.example")));
  EXPECT_FALSE(holds(kept, small("c74", "www.site39.example")));
}

TEST(CookieCaps, AJarWithinTheBoundsIsKeptWhole) {
  std::vector<SavedCookie> jar;
  for (std::size_t i = 0; i < weft::max_cookies_per_site; ++i) jar.push_back(small("c" + std::to_string(i), "DELIVERY.velmora.test"));
  EXPECT_EQ(weft::cap_cookies(jar, last_two_labels), jar);
  // Host names compare without case and without a domain cookie's leading dot.
  jar.push_back(small("one-more", ".delivery.velmora.test"));
  EXPECT_EQ(weft::cap_cookies(jar, last_two_labels).size(), weft::max_cookies_per_site);
}

}  // namespace
