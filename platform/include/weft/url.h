// URL parsing after the WHATWG URL standard.
//
// The parser takes UTF-8 text (invalid sequences are read as U+FFFD, as a
// browser does when it turns bytes into a string) and produces the URL record
// in its serialized form: every component is ASCII, percent-encoded where the
// standard says so, and host names have been through IDNA domain-to-ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weft {

struct Url {
    // Lower-case scheme without the trailing ':' ("https", "velmora-action").
    std::string scheme;
    std::string username;
    std::string password;
    // Serialized host: a domain, "1.2.3.4", "[::1]", an opaque host, or the
    // empty host of "file:///". Absent for URLs such as "about:blank".
    std::optional<std::string> host;
    // Absent when the URL names no port or names its scheme's default port.
    std::optional<std::uint16_t> port;
    // Serialized path: "/a/b" for a hierarchical path, or the whole opaque
    // path of URLs such as "mailto:x@y" (then `opaque_path` is true).
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;     // without the leading '?'
    std::optional<std::string> fragment;  // without the leading '#'

    // The URL serializer: the full address text, fragment included.
    std::string href() const;
    // Serialized origin: "https://host[:port]" for http(s), ws(s), ftp and
    // blob URLs over those, and "null" for every opaque origin.
    std::string origin() const;

    // The component getters of the URL API, spelled the way a page sees them.
    std::string protocol() const;  // scheme followed by ':'
    std::string host_and_port() const;  // host, then ":port" when there is one
    std::string hostname() const;  // host, or "" when absent
    std::string port_string() const;  // decimal port, or ""
    std::string pathname() const;
    std::string search() const;  // "?query", or "" for an absent or empty query
    std::string hash() const;  // "#fragment", or "" for an absent or empty one

    bool is_special() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// The basic URL parser without a state override. Relative input is resolved
// against `base`; returns nullopt where the standard returns failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The application/x-www-form-urlencoded parser: splits on '&', then on the
// first '=', turns '+' into a space, percent-decodes, and reads the bytes as
// UTF-8 with U+FFFD for every invalid sequence. Empty sequences are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The application/x-www-form-urlencoded serializer for one name or value, as a browser's
// form sends it: ASCII letters, digits and *-._ as they are, a space as '+', every other
// byte as %XY. parse_form_urlencoded gives the text back exactly.
std::string form_encode(std::string_view text);

// Percent-decodes bytes: "%XY" with two hex digits becomes that byte and every
// other byte, a malformed '%' included, stays as it is. The result may hold
// bytes that are not UTF-8.
std::string percent_decode(std::string_view input);

// Whether `address` is on the https origin of `home`: the one question asked before a page
// gets what is its portal's alone (a login, an order, a download, our error page). A blob:
// address stands on the origin that made it; http, another port or host, data: and
// anything that does not parse are not.
bool same_https_origin(std::string_view address, std::string_view home);

// The port a special scheme implies (http and ws 80, https and wss 443, ftp 21), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The longest start of `text` of at most `limit` bytes that ends on a whole UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace weft
