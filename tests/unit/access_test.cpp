// The access rules: the resolved table of allowed commands, the URL patterns that cover
// remote pages, and the decisions and answers of the bridge against the in-memory backend.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "velmora/host.h"
#include "weft/access.h"
#include "weft/bridge.h"
#include "test_app.h"
#include "weft/testing/backend.h"
#include "weft/url_pattern.h"

namespace {

using weft::Json;
using weft::testing::TestBackend;

// Areas are counted as runs of neighbouring commands, so this checks order as well as number: a
// command moved out of its area would split a run even if the total stayed at 94.
TEST(AccessTable, Holds94BuiltinsInGrantOrderWithThreeEntriesEach) {
  weft::AccessTable table = weft::resolve_access({"velmora.test"});
  ASSERT_EQ(table.commands.size(), 94u);

  // Areas in the grant's order, then the two single permissions.
  std::vector<std::pair<std::string, int>> runs;
  // The loop must bind by reference, because the lookup check below compares addresses and a copy
  // would never match. The same check catches a name listed twice, since a lookup by name can
  // return only one of the two addresses.
  for (const auto& c : table.commands) {
    std::string area(c.name.substr(0, c.name.find('.')));
    ASSERT_NE(c.name.find('.'), std::string_view::npos) << "no host command is granted: " << c.name;
    // A new run starts only when the area differs from the one just before it, so the last window
    // permission joins the default window set instead of forming a run of its own.
    if (runs.empty() || runs.back().first != area) runs.push_back({area, 0});
    ++runs.back().second;
    EXPECT_EQ(table.find(c.name), &c) << "each command once: " << c.name;

    // Fatal, because the lines below index entries 0 to 2.
    ASSERT_EQ(c.entries.size(), 3u) << c.name;
    EXPECT_FALSE(c.entries[0].url) << "local pages first: " << c.name;
    ASSERT_TRUE(c.entries[1].url && c.entries[2].url) << c.name;
    EXPECT_EQ(c.entries[1].url->hostname(), "*.velmora.test");
    EXPECT_EQ(c.entries[2].url->hostname(), "velmora.test");
    // The entries name window "main" and web view "*". A caller in another window still passes
    // through the web view part, as the "any_view" case of the IsAllowed test shows.
    for (const auto& e : c.entries) {
      EXPECT_EQ(e.window, "main");
      EXPECT_EQ(e.webview, "*");
    }
  }
  // The counts add up to the table size: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 + 1 + 1 = 94.
  const std::vector<std::pair<std::string, int>> expected = {
      {"app", 8},  {"event", 4}, {"image", 5},   {"menu", 22},  {"path", 8},    {"resources", 1},
      {"tray", 12}, {"webview", 4}, {"window", 28}, {"window", 1}, {"webview", 1}};
  // The default sets of webview and window are followed by start_drag and print.
  std::vector<std::pair<std::string, int>> merged = expected;
  // Index 9 is the single window permission, which follows the window set at index 8 directly, so
  // the two count as one run of 28 + 1 = 29. The last webview entry stays separate because the
  // window run lies between it and the webview set.
  merged.erase(merged.begin() + 9);
  merged[8].second = 29;
  EXPECT_EQ(runs, merged);
  // The nine default sets hold 92 commands, at indexes 0 to 91, which puts the two single
  // permissions at 92 and 93.
  EXPECT_EQ(table.commands[92].name, "window.start_drag");
  EXPECT_EQ(table.commands[93].name, "webview.print");
  EXPECT_EQ(table.commands[0].name, "app.get_name");

  // The list mixes builtins of granted areas that the default sets leave out with host commands,
  // which never enter this table. The shell's right to call host commands is decided elsewhere, in
  // is_allowed.
  for (const char* refused : {"window.set_fullscreen", "window.set_size", "webview.close", "webview.show", "app.hide",
                              "switch_portal", "print_portal"})
    EXPECT_EQ(table.find(refused), nullptr) << refused;
}

TEST(AccessTable, ParentDomainIsCanonicalAndAnUnusableOneCoversNoRemotePage) {
  // The input has capitals and a non-ASCII letter, so both lower-casing and the Punycode form have
  // to show in the result.
  auto patterns = weft::remote_page_patterns("Bücher.TEST");
  ASSERT_EQ(patterns.size(), 2u);
  // The order is fixed, subdomains first and the parent second. The table entries above and the
  // matching test below index the patterns by it.
  EXPECT_EQ(patterns[0].hostname(), "*.xn--bcher-kva.test");
  EXPECT_EQ(patterns[1].hostname(), "xn--bcher-kva.test");
  // The URL's host is converted in the same way as the pattern's, so a host written with the
  // letter itself matches the Punycode pattern.
  EXPECT_TRUE(patterns[0].matches("https://shop.bücher.test/"));
  // Each of these is something other than a plain host name: empty, a wildcard, or a name with a
  // path, a port or user information around it.
  for (const char* bad : {"", "*", "velmora.test/x", "velmora.test:8443", "a@velmora.test", ":x"}) {
    EXPECT_TRUE(weft::remote_page_patterns(bad).empty()) << bad;
    weft::AccessTable table = weft::resolve_access({bad});
    // The list of commands does not depend on the domain. An unusable domain only removes the two
    // remote entries, so each command goes from three entries to the local one.
    ASSERT_EQ(table.commands.size(), 94u);
    EXPECT_EQ(table.commands[0].entries.size(), 1u) << "local pages only, for " << bad;
  }
}

TEST(UrlPattern, ParsesThePatternStringWithTheStandardsDefaults) {
  // Scheme and host come out in lower case, and port 443 becomes empty because it is the default
  // for https. Parts the string does not mention, such as the user name and the search, become "*"
  // and match anything.
  auto p = weft::UrlPattern::parse("HTTPS://*.Velmora.test:443/*");
  ASSERT_TRUE(p);
  EXPECT_EQ((std::vector<std::string>{p->protocol(), p->username(), p->password(), p->hostname(), p->port(),
                                      p->pathname(), p->search(), p->hash()}),
            (std::vector<std::string>{"https", "*", "*", "*.velmora.test", "", "/*", "*", "*"}));
  // Here the hash is given and the search before it is not. The search then means "none" instead
  // of "anything", unlike in the pattern above, which stops at the path.
  auto q = weft::UrlPattern::parse("https://velmora.test/a#x");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->search(), "") << "a search skipped on the way to the hash must be empty";
  // These are refused as a whole, not read approximately: a pattern without scheme and host, a
  // named group, a regular expression group, an optional group, an empty host, and a port above
  // 65535.
  for (const char* unsupported : {"/relative/*", "https://:sub.velmora.test/*", "https://velmora.test/(a|b)",
                                  "https://velmora.test/{x}?", "https://", "https://velmora.test:99999/"})
    EXPECT_FALSE(weft::UrlPattern::parse(unsupported)) << unsupported;
}

TEST(UrlPattern, TheTwoRemotePatternsCoverHttpsOnTheParentDomainAndItsSubdomainsOnly) {
  auto patterns = weft::remote_page_patterns("velmora.test");
  ASSERT_EQ(patterns.size(), 2u);
  // Each URL carries one expectation per pattern, because the two must not overlap: no row expects
  // both to match, and "*.velmora.test" does not cover the bare parent.
  struct Case {
    const char* url;
    bool subdomain;
    bool parent;
  };
  const Case cases[] = {
      {"https://delivery.velmora.test/", true, false},
      {"https://pay.velmora.test/checkout?link=PL-1#top", true, false},
      {"https://a.b.c.velmora.test/deep/path", true, false},       // any depth
      {"https://velmora.test/", false, true},                      // the parent itself
      {"https://velmora.test/any/path?q=1", false, true},
      {"https://DELIVERY.Velmora.TEST/", true, false},             // hosts compare canonical
      {"https://bücher.velmora.test/", true, false},               // IDN
      {"https://xn--bcher-kva.velmora.test/", true, false},
      {"https://delivery.velmora.test:443/", true, false},         // the default port
      {"https://user:pw@delivery.velmora.test/", true, false},     // the host decides, not the userinfo
      {"https://delivery.velmora.test\\@evil.com/", true, false},  // a backslash ends the host
      {"http://delivery.velmora.test/", false, false},             // plain http
      {"http://velmora.test/", false, false},
      {"wss://delivery.velmora.test/", false, false},
      {"https://delivery.velmora.test:8443/", false, false},       // another port
      {"https://velmora.test:8443/", false, false},
      {"https://evilvelmora.test/", false, false},                 // ends with the name, no dot
      {"https://delivery.evilvelmora.test/", false, false},
      {"https://velmora.test.evil.com/", false, false},
      {"https://delivery.velmora.test.evil.com/", false, false},
      {"https://velmora.test@evil.com/", false, false},            // userinfo tricks
      {"https://delivery.velmora.test:pw@evil.com/", false, false},
      {"https://evil.com/?next=https://delivery.velmora.test/", false, false},
      {"https://evil.com/#.velmora.test", false, false},
      {"https://delivery.velmora.test./", false, false},           // a trailing dot is another host
      {"https://velmora.test./", false, false},
      {"velmora://app/index.html", false, false},
      {"about:blank", false, false},
      {"", false, false},
      {"https://", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patterns[0].matches(std::string_view(c.url)), c.subdomain) << c.url;
    EXPECT_EQ(patterns[1].matches(std::string_view(c.url)), c.parent) << c.url;
  }
}

// ---- decisions and answers through the bridge, in the in-memory backend ----

using unit::with_app;

// The web view has the same label as its window, and the address is local. The rules need both
// before they treat a caller as the shell page.
const weft::Caller shell{"main", "main", "velmora://app/index.html"};
// Same window, but a view of its own and a remote address, so this caller gets only what the
// remote entries grant.
const weft::Caller delivery{"main", "delivery_view", "https://delivery.velmora.test/"};

weft::Result<Json> call(weft::App& app, const weft::Caller& caller, const std::string& cmd, Json args = Json::object()) {
  // Empty means that the callback never ran, which is different from a callback that brought an
  // error.
  std::optional<weft::Result<Json>> answer;
  // The request goes in as text, so the bridge's parser is exercised too. The callback writes to a
  // local variable, so this helper suits only commands that are answered before dispatch_message
  // returns.
  weft::dispatch_message(app, Json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), caller,
                         [&](weft::Result<Json> r) { answer.emplace(std::move(r)); });
  return answer ? *answer : weft::Result<Json>(weft::make_error(weft::ErrorKind::failed, "no answer"));
}

TEST(IsAllowed, LocalPagesCallHostCommandsAndPortalDomainPagesOnlyGrantedBuiltins) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend&) {
    struct Case {
      weft::Caller caller;
      const char* command;
      bool allowed;
    };
    // The rows with "delivery_view" at the local address, and with "main" at a remote one, each
    // meet only one of the two conditions for a local page, and both are refused. Command names
    // are compared with their case.
    const Case cases[] = {
        {shell, "switch_portal", true},
        {shell, "no_such_host_command", true},  // the dispatcher, not the rules, rejects it
        {shell, "window.start_drag", true},
        {shell, "webview.print", true},
        {shell, "window.set_fullscreen", false},
        {shell, "Window.Start_Drag", false},
        {delivery, "webview.print", true},
        {delivery, "app.get_version", true},
        {{"main", "pay_view", "https://velmora.test/x"}, "webview.print", true},
        {{"other", "any_view", "https://admin.velmora.test/"}, "webview.print", true},  // web view "*"
        {delivery, "switch_portal", false},
        {delivery, "print_portal", false},
        {delivery, "window.set_fullscreen", false},
        {{"main", "delivery_view", "http://delivery.velmora.test/"}, "webview.print", false},
        {{"main", "delivery_view", "https://evilvelmora.test/"}, "webview.print", false},
        {{"main", "delivery_view", "https://velmora.test.evil.com/"}, "webview.print", false},
        {{"main", "delivery_view", "velmora://app/index.html"}, "webview.print", false},  // not the window's own view
        {{"main", "delivery_view", "velmora://app/index.html"}, "switch_portal", false},
        {{"main", "main", "https://evil.test/"}, "window.start_drag", false},
        {{"main", "delivery_view", ""}, "webview.print", false},
    };
    // The rules are asked directly and nothing is dispatched, which is why a command that does not
    // exist can still count as allowed for the shell.
    for (const Case& c : cases)
      EXPECT_EQ(weft::is_allowed(app, c.command, c.caller), c.allowed)
          << c.command << " from " << c.caller.webview_label << " at " << c.caller.url;
  });
}

// The relay reports the origin of the document that sent a call; a call from any other
// document than the committed one (one the view has just left, in another web process) is
// refused before the access rules see it, whatever it asks for.
TEST(DocumentOrigin, ACallFromADocumentTheViewNoLongerShowsIsRefused) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend&) {
    struct Case {
      weft::Caller caller;
      bool answered;
    };
    // The caller is taken by value, so the shared shell and delivery constants keep their empty
    // origin.
    auto from = [](weft::Caller c, const char* origin) {
      c.document_origin = origin;
      return c;
    };
    // The reported origin must equal the origin of the view's address in scheme, host and port. An
    // empty report skips the comparison. The about:blank row fails because that address has the
    // origin "null", not the https one reported.
    const Case cases[] = {
        {from(shell, "velmora://app"), true},
        {from(delivery, "https://delivery.velmora.test"), true},
        {from(shell, ""), true},  // a backend whose engine names the document itself
        {from(shell, "https://evil.test"), false},
        {from(shell, "null"), false},
        {from(delivery, "https://evil.test"), false},
        {from(delivery, "https://admin.velmora.test"), false},
        {from(delivery, "http://delivery.velmora.test"), false},
        {from(delivery, "null"), false},
        {from({"main", "delivery_view", "about:blank"}, "https://delivery.velmora.test"), false},
    };
    for (const Case& c : cases) {
      // This command is granted to the shell and to pages of the portal domain, so on those rows a
      // refusal can come only from the origin check.
      weft::Result<Json> r = call(app, c.caller, "app.get_name");
      EXPECT_EQ(bool(r), c.answered) << c.caller.url << " reported as " << c.caller.document_origin;
      // The error is read only if there is one; a call that was answered by mistake has already
      // been reported by the line above.
      if (!c.answered && !r) {
        EXPECT_EQ(r.error().kind, weft::ErrorKind::not_allowed);
      }
    }
  });
  // A port stays in the origin unless it is the scheme's default: 443 disappears for https, while
  // 8443, and 7 on the local scheme, remain. An address without a usable origin, or one that does
  // not parse, gives "null".
  EXPECT_EQ(weft::document_origin_of("velmora://app/index.html"), "velmora://app");
  EXPECT_EQ(weft::document_origin_of("https://Delivery.velmora.test:443/a?b"), "https://delivery.velmora.test");
  EXPECT_EQ(weft::document_origin_of("https://delivery.velmora.test:8443/x"), "https://delivery.velmora.test:8443");
  EXPECT_EQ(weft::document_origin_of("velmora://app:7/x"), "velmora://app:7");
  EXPECT_EQ(weft::document_origin_of("about:blank"), "null");
  EXPECT_EQ(weft::document_origin_of("not a url"), "null");
}

TEST(Builtins, AnswerTheCheapQueriesAndRefuseOrDeclineTheRest) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    // The portal view lies below a 48 pixel title bar, so its height is 900 - 48 = 852. The
    // answers are compared as parsed JSON, so the order of keys in these strings does not matter.
    const std::pair<const char*, const char*> answers[] = {
        {"app.get_name", R"("Velmora")"},
        {"app.get_version", R"("1.0.0")"},
        {"app.get_identifier", R"("com.velmora.ecosystem")"},
        {"app.get_framework_version", R"("weft 0.1")"},
        {"window.list", R"(["main"])"},
        {"webview.list", R"(["main","delivery_view","admin_view","pay_view"])"},
        {"window.scale_factor", "1.0"},
        {"window.inner_size", R"({"height":900,"width":1440})"},
        {"window.outer_position", R"({"x":0,"y":0})"},
        {"window.title", R"("Velmora Ecosystem Workstation")"},
        {"window.theme", R"("light")"},
        {"window.is_fullscreen", "false"},
        {"window.is_focused", "true"},
        {"webview.position", R"({"x":0.0,"y":48.0})"},
        {"webview.size", R"({"height":852.0,"width":1440.0})"},
    };
    for (const auto& [cmd, json] : answers) {
      auto r = call(app, delivery, cmd);
      ASSERT_TRUE(r) << cmd << ": " << r.error().message;
      EXPECT_EQ(*r, Json::parse(json)) << cmd;
    }
    // The label argument selects the window. A label that no window has is an error of its own and
    // does not fall back to the caller's window.
    auto other = call(app, delivery, "window.title", {{"label", "none"}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, weft::ErrorKind::window_not_found);
    EXPECT_TRUE(b.log.empty()) << "queries change nothing";

    // Granted but not offered here: a clear error, and nothing is touched.
    for (const char* cmd : {"path.resolve_directory", "image.from_path", "window.toggle_maximize", "menu.popup"}) {
      // These pass the access rules first, which is why the error is not_supported and not
      // not_allowed.
      auto r = call(app, delivery, cmd, {{"path", "/etc/passwd"}});
      ASSERT_FALSE(r) << cmd;
      EXPECT_EQ(r.error().kind, weft::ErrorKind::not_supported);
      EXPECT_EQ(r.error().message, std::string(cmd) + " is not supported on this platform");
    }
    // Not granted: refused for every page, the shell included.
    for (const weft::Caller& caller : {shell, delivery}) {
      // The shell is local, yet a builtin outside the table is refused for it as well: being local
      // opens host commands, not more builtins.
      auto r = call(app, caller, "window.set_fullscreen", {{"fullscreen", true}});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, weft::ErrorKind::not_allowed);
      EXPECT_EQ(r.error().message, "command window.set_fullscreen is not allowed for this page");
    }
    EXPECT_TRUE(b.log.empty());

    // Printing works here because delivery is the portal on show at the start; the next test
    // covers a hidden one.
    EXPECT_TRUE(call(app, delivery, "webview.print"));
    EXPECT_TRUE(call(app, shell, "window.start_drag"));
    EXPECT_TRUE(call(app, delivery, "window.start_drag"));
    // The move is asked for by the press in the calling view, whichever view calls.
    EXPECT_EQ(b.log, (std::vector<std::string>{"print delivery_view", "drag main from main", "drag main from delivery_view"}));
  });
}

// A page in a hidden view prints nothing, however often it asks: it would put a dialog over
// whatever the user is doing in another.
TEST(Builtins, AHiddenViewDoesNotPrint) {
  TestBackend backend;
  with_app(backend, [&](weft::App& app, TestBackend& b) {
    // The address is covered by the remote patterns, so the refusals below come from the view
    // being hidden and not from the access table.
    const weft::Caller admin{"main", "admin_view", "https://admin.velmora.test/"};
    for (int i = 0; i < 5; ++i) {
      auto r = call(app, admin, "webview.print");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, weft::ErrorKind::not_allowed);
    }
    EXPECT_TRUE(b.ops("print").empty());
    (void)b.test_webview("admin_view")->show();
    // The same caller succeeds once its view is shown, so visibility is read at the time of the
    // call. The single log entry below also shows that none of the five refused calls was kept for
    // later.
    EXPECT_TRUE(call(app, admin, "webview.print"));
    EXPECT_EQ(b.ops("print"), std::vector<std::string>{"admin_view"});
  });
}

}  // namespace
