// The file in which the application keeps the engine's session cookies between runs.
//
// The file is the user's own, but it is read at every start, so a damaged one (cut short
// by a full disk, edited by hand, written by another version) must cost the saved
// sessions and nothing else: the reader never throws and never fails the start.
#pragma once

#include <cstddef>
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
