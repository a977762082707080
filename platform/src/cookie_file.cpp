#include "weft/cookie_file.h"

#include <algorithm>
#include <map>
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

// The host a cookie belongs to: its domain without the leading dot of a domain cookie,
// in lower case, as the engine matches it.
std::string host_of(const SavedCookie& cookie) {
  std::string_view domain = cookie.domain;
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  std::string host(domain);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return host;
}

// How many each group may keep of `counts` when together they may keep `limit`: the
// largest equal share that fits, every group below it keeping all it has, and what is
// left over going one each to the larger groups in their order.
std::vector<std::size_t> fair_shares(const std::vector<std::size_t>& counts, std::size_t limit) {
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;
  if (total <= limit) return counts;
  std::vector<std::size_t> sorted = counts;
  std::sort(sorted.begin(), sorted.end());
  // The share: after the i smallest groups keep all theirs, the rest split what remains.
  std::size_t share = 0, remaining = limit;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::size_t groups_left = sorted.size() - i;
    if (sorted[i] * groups_left <= remaining) {
      remaining -= sorted[i];
      continue;
    }
    share = remaining / groups_left;
    break;
  }
  std::vector<std::size_t> shares(counts.size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    shares[i] = std::min(counts[i], share);
    used += shares[i];
  }
  for (std::size_t i = 0; i < counts.size() && used < limit; ++i)
    if (shares[i] < counts[i]) {
      ++shares[i];
      ++used;
    }
  return shares;
}

}  // namespace

std::vector<SavedCookie> cap_cookies(std::vector<SavedCookie> cookies, const RegistrableDomain& registrable_domain) {
  if (cookies.size() <= max_cookies_per_site) return cookies;
  // Hosts in the order they first appear, and the sites they belong to.
  std::vector<std::string> hosts;
  std::map<std::string, std::size_t> host_index;
  std::vector<std::size_t> host_of_cookie(cookies.size());
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    std::string host = host_of(cookies[i]);
    auto [it, added] = host_index.emplace(host, hosts.size());
    if (added) hosts.push_back(host);
    host_of_cookie[i] = it->second;
  }
  std::vector<std::size_t> per_host(hosts.size(), 0);
  for (std::size_t h : host_of_cookie) ++per_host[h];
  std::vector<std::string> sites;
  std::map<std::string, std::size_t> site_index;
  std::vector<std::vector<std::size_t>> site_hosts;
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    std::string site = registrable_domain ? registrable_domain(hosts[h]) : hosts[h];
    auto [it, added] = site_index.emplace(site, sites.size());
    if (added) {
      sites.push_back(site);
      site_hosts.emplace_back();
    }
    site_hosts[it->second].push_back(h);
  }
  // Each site within its bound, its hosts sharing it; then all sites within the total,
  // and each site's hosts sharing what their site keeps.
  auto share_among_hosts = [&](const std::vector<std::size_t>& members, std::size_t limit) {
    std::vector<std::size_t> counts;
    for (std::size_t h : members) counts.push_back(per_host[h]);
    std::vector<std::size_t> shares = fair_shares(counts, limit);
    for (std::size_t k = 0; k < members.size(); ++k) per_host[members[k]] = shares[k];
  };
  std::vector<std::size_t> per_site;
  for (const auto& members : site_hosts) {
    share_among_hosts(members, max_cookies_per_site);
    std::size_t kept = 0;
    for (std::size_t h : members) kept += per_host[h];
    per_site.push_back(kept);
  }
  std::vector<std::size_t> site_shares = fair_shares(per_site, max_cookies);
  for (std::size_t s = 0; s < site_hosts.size(); ++s) share_among_hosts(site_hosts[s], site_shares[s]);

  // Within a host: HttpOnly first, then in order.
  std::vector<bool> keep(cookies.size(), false);
  std::vector<std::size_t> left = per_host;
  for (bool http_only : {true, false})
    for (std::size_t i = 0; i < cookies.size(); ++i) {
      std::size_t h = host_of_cookie[i];
      if (cookies[i].http_only == http_only && left[h] > 0) {
        keep[i] = true;
        --left[h];
      }
    }
  std::vector<SavedCookie> kept;
  for (std::size_t i = 0; i < cookies.size(); ++i)
    if (keep[i]) kept.push_back(std::move(cookies[i]));
  return kept;
}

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
