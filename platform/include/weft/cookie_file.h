// The file in which the application keeps the engine's session cookies between runs.
//
// The file is the user's own, but it is read at every start, so a damaged one (cut short
// by a full disk, edited by hand, written by another version) must cost the saved
// sessions and nothing else: the reader never throws and never fails the start.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

enum class SameSite { none, lax, strict };

struct SavedCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::lax;
  bool operator==(const SavedCookie&) const = default;
};

// A file larger than this is not a file the application wrote: it is not read.
inline constexpr std::size_t max_cookie_file_bytes = std::size_t(4) << 20;

// How many cookies are kept, per site (a registrable domain and its subdomains) and in
// all, as browsers bound their jars. A page that floods the jar, by mistake or on purpose,
// then cannot make the next start slow: every kept cookie is handed back to the engine.
inline constexpr std::size_t max_cookies_per_site = 180;
inline constexpr std::size_t max_cookies = 3000;

// The registrable domain of a host name ("velmora.test" for "pay.velmora.test"), or the
// host itself where it has none (an address, a single label).
using RegistrableDomain = std::function<std::string(std::string_view host)>;

// The cookies to keep of `cookies`, in their order, within both bounds. Where there are
// too many, each host is cut to a fair share: a host's cookies go only once every host
// with fewer keeps all of its own, so a host that floods the jar crowds out nobody's
// cookies but its own. Within a host, HttpOnly cookies come first (page script cannot set
// them: a server did, often for a login), then the earlier ones: no time of use is
// known, and a login comes before whatever floods the jar after it.
std::vector<SavedCookie> cap_cookies(std::vector<SavedCookie> cookies, const RegistrableDomain& registrable_domain);

// Reads the cookies of a saved file. Text that is not a JSON list gives none; an entry
// that lacks a member, holds one of the wrong type or a value the engine would not take
// is dropped on its own, and the others are kept.
std::vector<SavedCookie> read_cookie_file(std::string_view text);

// The text of the file for `cookies`: a compact JSON list that read_cookie_file reads back.
std::string write_cookie_file(const std::vector<SavedCookie>& cookies);

// Whether a cookie of `cookie_domain` (as the engine keeps it: a host, or ".host" for one
// sent to its subdomains too) belongs to `domain` or one of its subdomains. Names compare
// without regard to ASCII case; an empty `domain` takes every cookie.
bool cookie_in_domain(std::string_view cookie_domain, std::string_view domain);

}  // namespace weft
