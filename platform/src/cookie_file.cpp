#include "weft/cookie_file.h"

#include <algorithm>
#include <optional>

#include "weft/json.h"

namespace weft {
namespace {

// Control characters would end or split the Cookie header the engine writes from the
// value, and a ';' would start another cookie in it: the engine never stores such a
// cookie, so an entry that holds one is damage.
bool fits_header(std::string_view text, bool allow_semicolon) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || (!allow_semicolon && c == ';')) return false;
  return true;
}

std::optional<std::string> text_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing flag is false; a flag of any other type than a boolean is damage.
std::optional<bool> flag_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return false;
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<SavedCookie> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto name = text_member(entry, "name");
  auto value = text_member(entry, "value");
  auto domain = text_member(entry, "domain");
  auto path = text_member(entry, "path");
  auto secure = flag_member(entry, "secure");
  auto http_only = flag_member(entry, "http_only");
  if (!name || !value || !domain || !path || !secure || !http_only) return std::nullopt;
  if (domain->empty() || path->empty()) return std::nullopt;
  if (!fits_header(*name, false) || !fits_header(*value, false) || !fits_header(*domain, false) ||
      !fits_header(*path, true))
    return std::nullopt;

  SavedCookie cookie{std::move(*name), std::move(*value), std::move(*domain), std::move(*path), *secure, *http_only};
  auto same_site = entry.find("same_site");
  if (same_site != entry.end()) {
    if (!same_site->is_number_integer()) return std::nullopt;
    auto policy = same_site->get<std::int64_t>();
    if (policy < 0 || policy > 2) return std::nullopt;
    cookie.same_site = SameSite(policy);
  }
  return cookie;
}

}  // namespace

std::vector<SavedCookie> read_cookie_file(std::string_view text) {
  std::vector<SavedCookie> cookies;
  if (text.size() > max_cookie_file_bytes) return cookies;
  Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) return cookies;
  for (const Json& entry : list)
    if (auto cookie = read_entry(entry)) cookies.push_back(std::move(*cookie));
  return cookies;
}

std::string write_cookie_file(const std::vector<SavedCookie>& cookies) {
  std::vector<std::string> entries;
  entries.reserve(cookies.size());
  for (const SavedCookie& c : cookies)
    entries.push_back(json_text(Json{{"name", c.name},
                                     {"value", c.value},
                                     {"domain", c.domain},
                                     {"path", c.path},
                                     {"secure", c.secure},
                                     {"http_only", c.http_only},
                                     {"same_site", int(c.same_site)}}));
  // The reader refuses a file over its limit whole, so a file that grew past it would lose
  // every session at the next start. When the cookies do not all fit, the largest are left
  // out: a page that floods the jar with big cookies cannot push out the small login ones.
  std::size_t total = 2;
  for (const std::string& e : entries) total += e.size() + 1;
  std::vector<bool> left_out(entries.size(), false);
  if (total > max_cookie_file_bytes) {
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return entries[a].size() > entries[b].size();
    });
    for (std::size_t i : order) {
      if (total <= max_cookie_file_bytes) break;
      left_out[i] = true;
      total -= entries[i].size() + 1;
    }
  }
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (left_out[i]) continue;
    if (text.size() > 1) text += ',';
    text += entries[i];
  }
  text += ']';
  return text;
}

bool cookie_in_domain(std::string_view cookie_domain, std::string_view domain) {
  if (domain.empty()) return true;
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  };
  std::string host = lower(cookie_domain);
  if (!host.empty() && host.front() == '.') host.erase(0, 1);
  const std::string own = lower(domain);
  if (host.empty()) return false;
  return host == own || (host.size() > own.size() && host.ends_with(own) && host[host.size() - own.size() - 1] == '.');
}

}  // namespace weft
