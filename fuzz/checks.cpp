/*
 * Feeds arbitrary bytes to the URL, pattern, form, JSON, cookie, portal file and download name
 * code, and to the running application's bridge and navigation hook, and aborts at the first
 * property that does not hold. The properties are mostly round trips (what is written must read
 * back the same) and comparisons with the slow, simple references kept here. The bridge and
 * navigation checks share one application across inputs, so they empty the backend's log, make one
 * call, run the pending work and then judge the log. Where a check has a setting to choose, the
 * input's first byte chooses it and is removed before the rest is used.
 */
#include "checks.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/navigation.h"
#include "velmora/portal_config.h"
#include "weft/bridge.h"
#include "weft/cookie_file.h"
#include "weft/download.h"
#include "weft/json.h"
#include "weft/url.h"
#include "weft/url_pattern.h"

namespace fuzz {
namespace {

// Ends the process by abort, which a fuzzer records as a crash together with the input. The detail
// is cut at 2000 bytes, and since it is printed with %.*s it also ends at the first NUL byte.
[[noreturn]] void fail(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %s\n", property);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(std::min<std::size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

// The arguments are evaluated even when the property holds, so a detail taken from an optional or
// a result needs an earlier check that there is a value. A temporary string is fine as detail,
// because it lives until the call returns.
void require(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

// UTF-8 decoding as the Encoding Standard does it: each maximal invalid subsequence
// becomes one U+FFFD and the byte that ended it is read again. Written apart from the
// code under test, as its reference.
std::string decode_with_replacement(std::string_view in) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    // `need` counts the continuation bytes still to come, and `lower` and `upper` bound the next
    // one. Four lead bytes narrow that range: E0 and F0 to rule out overlong forms, ED to rule out
    // surrogates, F4 to stay at or below U+10FFFF.
    std::size_t need = 0;
    unsigned lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      // 80 to C1 and F5 to FF cannot begin a sequence, so such a byte is replaced by itself.
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1, seen = 0;
    while (seen < need && j < in.size()) {
      unsigned c = static_cast<unsigned char>(in[j]);
      if (c < lower || c > upper) break;
      // The narrowed range applies to the first continuation byte alone; later ones take the full
      // 80 to BF.
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == need)
      out.append(in.substr(i, need + 1));
    else
      out += replacement;
    // `j` stands on the byte that broke the sequence, or just past a complete one. E2 82 41 gives
    // one U+FFFD for E2 82, then 41 is read as "A". ED A0 80 breaks at once, since A0 is above 9F,
    // and gives three U+FFFD.
    i = j;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Takes the text before the first newline off `input`.
std::string_view first_line(std::string_view& input) {
  // Without a newline the whole input is the line and `input` becomes empty, so a further call
  // returns an empty line.
  std::size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return line;
}

// '*' matches any run of bytes: the plain quadratic table, as the reference.
bool reference_wildcard_match(std::string_view pattern, std::string_view text) {
  // row[j] tells whether the pattern read so far matches the first j bytes of the text. The empty
  // pattern matches just the empty text, hence the single 1 at the start.
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;
  for (char p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= text.size(); ++j) {
      if (p == '*') {
        // The star either takes nothing (row[j]) or one byte more than it already took (next[j -
        // 1]). For "a*" on "abc" the row is 0 1 0 0 after "a" and 0 1 1 1 after the star, so the
        // last cell says it matches.
        next[j] = row[j] || (j > 0 && next[j - 1]);
      } else if (j > 0) {
        next[j] = row[j - 1] && text[j - 1] == p;
      }
    }
    std::swap(row, next);
  }
  return row[text.size()];
}

}  // namespace

void check_url(std::string_view input) {
  static const char* const bases[] = {nullptr,         "http://example.org/foo/bar", "http://other.com/",
                                      "about:blank",   "https://delivery.velmora.test/a/b?c#d",
                                      "file:///C:/x/y", "sc://ho/pa",                 "sc:sd"};
  // The first byte modulo 8 picks the base: "a" is 97, which gives 1 and the example.org base,
  // while "h" is 104, which gives 0 and no base.
  const char* base_text = input.empty() ? nullptr : bases[static_cast<unsigned char>(input[0]) % std::size(bases)];
  if (!input.empty()) input.remove_prefix(1);
  std::optional<weft::Url> base;
  if (base_text) base = weft::parse_url(base_text);

  std::optional<weft::Url> url = weft::parse_url(input, base ? &*base : nullptr);
  if (!url) return;
  std::string href = url->href();
  require(is_ascii(href), "a serialized URL is ASCII", href);
  if (url->is_special() && url->host) {
    for (char c : *url->host) require(!(c >= 'A' && c <= 'Z'), "a special URL's host is lower case", href);
  }
  (void)url->origin();
  // Read without the base, because a serialized URL must be absolute and stand on its own.
  std::optional<weft::Url> again = weft::parse_url(href);
  require(again.has_value(), "a serialized URL parses again", href);
  require(*again == *url, "a serialized URL parses to the same URL", href);
  require(again->href() == href, "serializing is stable", href);
}

// The input is a pattern on the first line and a text on the second; whatever follows is ignored.
void check_url_pattern(std::string_view input) {
  std::string_view pattern = first_line(input);
  std::string_view text = first_line(input);
  // Bounded so that the quadratic reference stays quick; the matcher itself is linear.
  if (pattern.size() <= 256 && text.size() <= 256) {
    require(weft::wildcard_match(pattern, text) == reference_wildcard_match(pattern, text),
            "the wildcard matcher agrees with the reference", std::string(pattern) + " | " + std::string(text));
  }
  std::optional<weft::UrlPattern> parsed = weft::UrlPattern::parse(pattern);
  if (!parsed) return;
  bool matches = parsed->matches(text);
  std::optional<weft::Url> url = weft::parse_url(text);
  // Text that does not parse as a URL must not match, whatever the pattern.
  require(matches == (url && parsed->matches(*url)), "matching text is matching its parsed URL", text);
  if (url) {
    // A URL matches exactly as its own serialization does.
    require(parsed->matches(url->href()) == matches, "a URL matches as its serialization does", url->href());
  }
}

void check_form(std::string_view input) {
  auto pairs = weft::parse_form_urlencoded(input);
  std::string encoded;
  for (const auto& [name, value] : pairs) {
    // Decoding leaves valid UTF-8 unchanged, U+FFFD included, so equality here is a test of
    // validity.
    require(decode_with_replacement(name) == name, "form names are UTF-8", name);
    require(decode_with_replacement(value) == value, "form values are UTF-8", value);
    // A pair adds at least "=", so after the first pair the string is no longer empty and the
    // separator is never missed, even for an empty name with an empty value.
    if (!encoded.empty()) encoded.push_back('&');
    encoded += weft::form_encode(name) + "=" + weft::form_encode(value);
  }
  require(weft::parse_form_urlencoded(encoded) == pairs, "encoded form pairs read back the same", encoded);
}

void check_json(std::string_view input) {
  std::string literal = weft::json_literal(input);
  // The last argument turns off exceptions: text that is not JSON comes back as a discarded value.
  weft::Json read = weft::Json::parse(literal, nullptr, false);
  require(read.is_string(), "a JSON literal is one JSON string", literal);
  // The literal may differ from the input where the input is not UTF-8, so the expected text is
  // the reference decoding and not the raw bytes.
  require(read.get<std::string>() == decode_with_replacement(input),
          "a JSON literal reads back as the text, with U+FFFD for each invalid sequence", literal);
  for (unsigned char c : literal) require(c >= 0x20, "a JSON literal holds no raw control character", literal);

  weft::Json value = weft::Json::parse(input, nullptr, false);
  if (value.is_discarded()) return;
  std::string text = weft::json_text(value);
  weft::Json again = weft::Json::parse(text, nullptr, false);
  require(!again.is_discarded() && again == value, "JSON text reads back as the same value", text);
}

void check_cookie_file(std::string_view input) {
  std::vector<weft::SavedCookie> cookies;
  try {
    cookies = weft::read_cookie_file(input);
  } catch (...) {
    fail("reading a cookie file never throws", input);
  }
  // The records are compared, not the bytes, so the input may be laid out differently from what
  // the writer produces.
  std::string written = weft::write_cookie_file(cookies);
  require(weft::read_cookie_file(written) == cookies, "a written cookie file reads back the same", written);
}

void check_portal_file(std::string_view input) {
  // The optional is there so that the result can be assigned inside the try block. As fail() does
  // not return, it holds a result from there on: *read is the result and **read the origins.
  std::optional<weft::Result<velmora::PortalOrigins>> read;
  try {
    read = velmora::portal_origins_from_text(input);
  } catch (...) {
    fail("reading a portal file never throws", input);
  }
  if (!*read) {
    const std::string& message = read->error().message;
    require(!message.empty() && message.find('\n') == std::string::npos && message.find('\r') == std::string::npos,
            "a fault of a portal file is told in one line", message);
    return;
  }
  const velmora::PortalOrigins& origins = **read;
  // The check returns a fault if it finds one, so an empty answer is the good case. Reading and
  // checking must agree on what is acceptable.
  require(!velmora::check_portal_origins(origins), "origins read from a file pass the check", input);
  std::vector<std::string> hosts;
  for (const std::string* origin : {&origins.delivery, &origins.admin, &origins.pay}) {
    auto url = weft::parse_url(*origin);
    require(url && url->scheme == "https" && !url->port && url->username.empty() && url->password.empty(),
            "an accepted origin is https with no port or user", *origin);
    require(url->origin() == *origin && url->href() == *origin + "/", "an accepted origin reads back as written", *origin);
    const std::string host = url->hostname();
    // The size test comes first so that the subtraction cannot wrap, and it demands at least one
    // byte before the dot. With parent "velmora.test" (12 bytes), "pay.velmora.test" has 16, more
    // than 13, and is compared from position 3 with ".velmora.test".
    require(host.size() > origins.parent_domain.size() + 1 &&
                host.compare(host.size() - origins.parent_domain.size() - 1, std::string::npos,
                             "." + origins.parent_domain) == 0,
            "an accepted origin's host is under the parent domain", *origin);
    for (const std::string& other : hosts) require(other != host, "the three accepted hosts are distinct", host);
    hosts.push_back(host);
  }
}

void check_download_name(std::string_view input) {
  std::string name = weft::download_file_name(input);
  // 0 may leave the name as it is; the others must change it. 4294967295 is the largest 32-bit
  // value and has ten digits, so it tests that a long name still fits in 255 bytes with its
  // number.
  for (unsigned n : {0u, 1u, 7u, 4294967295u}) {
    std::string numbered = weft::numbered_file_name(name, n);
    require(!numbered.empty() && numbered.size() <= 255, "a file name is 1 to 255 bytes", numbered);
    require(decode_with_replacement(numbered) == numbered, "a file name is UTF-8", numbered);
    require(numbered.front() != '.' && numbered.front() != ' ', "a file name is not hidden", numbered);
    for (unsigned char c : numbered)
      require(c >= 0x20 && c != 0x7F && c != '/' && c != '\\', "a file name names no folder", numbered);
    require(n == 0 || numbered != name, "a numbered name is another name", numbered);
  }
}

void check_bridge(weft::App& app, weft::testing::TestBackend& backend, std::string_view input) {
  static const weft::Caller callers[] = {
      {"main", "main", "velmora://app/index.html"},
      {"main", "delivery_view", "https://delivery.velmora.test/orders"},
      {"main", "pay_view", "https://evil.example/"},
  };
  // The callers are the shell page, a portal page on its own host, and a portal view that shows a
  // foreign address.
  const weft::Caller& caller = callers[input.empty() ? 0 : static_cast<unsigned char>(input[0]) % std::size(callers)];
  if (!input.empty()) input.remove_prefix(1);

  // The reader against a full parser: a request it takes is JSON whose command is the one
  // it read, with arguments that parse the same or are refused.
  weft::Result<weft::Request> request = weft::decode_request(input);
  // Counts the keys of the outermost object as they are read. A parsed object keeps one member per
  // name, so {"cmd":"a","cmd":"b"} counts 2 against a size of 1, which reveals the duplicate.
  std::size_t top_members = 0;
  weft::Json whole = weft::Json::parse(input, [&](int depth, weft::Json::parse_event_t event, weft::Json&) {
    if (depth == 1 && event == weft::Json::parse_event_t::key) ++top_members;
    return true;
  }, false);
  if (request) {
    weft::Result<weft::Json> args = weft::decode_arguments(*request);
    if (!whole.is_discarded()) {
      require(whole.is_object() && whole["cmd"] == weft::Json(request->command), "the reader reads the command", input);
      if (args) {
        // Missing arguments and a null both stand for an empty object.
        weft::Json expected = whole.value("args", weft::Json::object());
        if (expected.is_null()) expected = weft::Json::object();
        require(*args == expected, "the reader's arguments are the parser's", input);
      }
    } else {
      // The reader may take a request whose arguments are not valid JSON; the fault must then
      // surface when the arguments are decoded.
      require(!args, "arguments the parser refuses are refused", input);
    }
  } else if (input.find('\0') == std::string_view::npos &&  // the parser stops at a NUL and takes what came before
             !whole.is_discarded() && whole.is_object() && top_members == whole.size() && whole.contains("cmd") &&
             whole["cmd"].is_string() && whole.size() == std::size_t{1} + whole.contains("args") + whole.contains("id") &&
             (!whole.contains("id") || whole["id"].is_primitive())) {
    // The size test admits no members but cmd, args and id: {"cmd":"a","id":1} has 2, equal to 1 +
    // 0 + 1. With an unknown member the sizes differ, and the reader is free to refuse the
    // request.
    fail("the reader takes every well-formed request", input);
  }

  // Through the dispatcher: one answer, and nothing done on a refusal.
  backend.clear_log();
  int answers = 0;
  std::optional<weft::Error> error;
  weft::dispatch_message(app, input, caller, [&](weft::Result<weft::Json> r) {
    ++answers;
    if (!r) error = r.error();
  });
  // An answer may come from queued work, so the queue is run before the answers are counted.
  backend.run_pending();
  require(answers == 1, "every call is answered exactly once", input);
  // These kinds mean the call was turned away before it ran. Other errors may come from a command
  // that had already begun, so the log is not judged for them.
  if (error && (error->kind == weft::ErrorKind::invalid_argument || error->kind == weft::ErrorKind::not_allowed ||
                error->kind == weft::ErrorKind::not_found))
    require(backend.log.empty(), "a refused call changes nothing", input);
  // `caller` refers into the table, so comparing addresses tells whether it is the shell page. The
  // rule also holds for a request with bad arguments, so access must be refused before the
  // arguments are looked at. Empty names and names with a dot are left out.
  if (request && &caller != &callers[0] && !request->command.empty() && request->command.find('.') == std::string::npos)
    require(error && error->kind == weft::ErrorKind::not_allowed, "remote pages call no host command", input);
  // The application outlives this input, so the next one must not find these entries.
  backend.clear_log();
}

void check_navigation(weft::App&, weft::testing::TestBackend& backend, std::string_view input) {
  using weft::NavigationDecision;
  using weft::NavigationTarget;
  using velmora::NavigationStep;
  struct View {
    const char* label;
    std::string_view host;
  };
  static constexpr View views[] = {
      {"delivery_view", "delivery.velmora.test"}, {"admin_view", "admin.velmora.test"}, {"pay_view", "pay.velmora.test"}};
  static constexpr NavigationTarget targets[] = {NavigationTarget::main_frame, NavigationTarget::subframe,
                                                 NavigationTarget::any_frame, NavigationTarget::new_window};
  // The order is delivery, admin, pay, the same as in `views`.
  static constexpr velmora::PortalHosts hosts{views[0].host, views[1].host, views[2].host};
  static constexpr weft::NavigationSource sources[] = {weft::NavigationSource::page, weft::NavigationSource::other,
                                                       weft::NavigationSource::unknown};
  // The byte is read as mixed digits: 3 views, 4 targets, 3 sources and 2 gesture states, 72
  // combinations, all within a byte's range. For example 100 gives view 1 (admin_view), target 33
  // % 4 = 1 (subframe), then who = 8, source 2 (unknown) and no gesture.
  const unsigned selector = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
  if (!input.empty()) input.remove_prefix(1);
  const View& view = views[selector % std::size(views)];
  const NavigationTarget target = targets[(selector / std::size(views)) % std::size(targets)];
  const unsigned who = selector / (std::size(views) * std::size(targets));
  const weft::NavigationSource source = sources[who % std::size(sources)];
  const bool gesture = (who / std::size(sources)) % 2 == 1;

  // The decision itself, over the address as the parser reads it.
  std::optional<weft::Url> url = weft::parse_url(input);
  const bool action = url && url->scheme == "velmora-action";
  // Compares the host alone; the scheme and port are tested separately where they matter.
  const bool own = url && url->host && *url->host == view.host;
  if (url) {
    const std::string href = url->href();
    velmora::NavigationVerdict verdict = velmora::decide_navigation(view.label, *url, hosts);
    if (own && url->scheme == "https" && !url->port)
      require(verdict.step == NavigationStep::allow, "a portal's own https address is allowed", href);
    // Together with the rule above, this makes the view's own https address without a port the
    // exact set that is allowed.
    if (verdict.step == NavigationStep::allow)
      require(own && url->scheme == "https" && !url->port, "only the view's own origin is allowed", href);
    if (verdict.step == NavigationStep::upgrade)
      require(own && url->scheme == "http" && !url->port && verdict.argument.starts_with("https://"),
              "only plain http on the own host is upgraded, to https", href);
    require(!action || verdict.step != NavigationStep::allow, "an action link is never allowed", href);
    // Action links are left out, so the portal names are demanded just for a switch that comes
    // from an ordinary address.
    if (verdict.step == NavigationStep::switch_portal && !action) {
      const std::string& key = verdict.argument;
      require(key == "delivery" || key == "admin" || key == "pay", "a switch names a portal", href);
    }
  }

  // The hook, as the engine asks it, and what it hands on.
  backend.clear_log();
  weft::testing::TestWebView* webview = backend.test_webview(view.label);
  require(webview != nullptr, "the portal view exists", view.label);
  // Taken before the call, because the navigation may itself switch portals and change which view
  // is visible.
  const bool on_show = webview->visible();
  NavigationDecision decision = webview->navigate(std::string(input), target, source, gesture);
  backend.run_pending();
  require(!action || decision == NavigationDecision::deny, "an action link never loads", input);
  // Frames inside the page are exempt and may show other hosts. This asks for the host only, less
  // than the rule for the verdict above.
  if (decision == NavigationDecision::allow &&
      (target == NavigationTarget::main_frame || target == NavigationTarget::new_window))
    require(own, "the view's own page stays on its portal's host", input);
  for (const std::string& line : backend.log) {
    // The log is read by its prefixes. A view may show itself; a line that shows another view is a
    // switch, which a hidden portal or a navigation not made by the page must not cause.
    if (line.starts_with("show ") && line != std::string("show ") + view.label)
      require(source == weft::NavigationSource::page && on_show, "only the page of the portal on show switches", input);
    // The slash after the host matters: without it a longer host that begins with the same text,
    // or a port, would pass.
    if (line.starts_with("load "))
      require(line.starts_with(std::string("load ") + view.label + " https://" + std::string(view.host) + "/"),
              "a view loads only its own https origin", line);
    // Without a gesture, the view must be visible and the navigation must not come from the source
    // `other`.
    if (line.starts_with("open "))
      require(gesture || (on_show && source != weft::NavigationSource::other),
              "a frame or a hidden portal reaches the desktop only with a gesture", input);
    if (!line.starts_with("open ")) continue;
    const std::string address = line.substr(5);
    std::optional<weft::Url> opened = weft::parse_url(address);
    const bool web = opened && (opened->scheme == "https" || opened->scheme == "http" || opened->scheme == "mailto" ||
                                opened->scheme == "tel");
    // `web` is tested first, so `opened` holds a URL when it is read. Equality with href() means
    // the desktop receives the normalised address and not the page's raw text.
    require(web && address.front() != '-' && opened->href() == address,
            "the browser gets only web, mail and telephone addresses, as the parser writes them", address);
  }
  backend.clear_log();
}

}  // namespace fuzz
