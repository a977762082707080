// Where the portal origins come from; see portal_config.h.
#include "velmora/portal_config.h"

#include <array>

#include "weft/json.h"
#include "weft/key_file.h"
#include "weft/url.h"

namespace velmora {
namespace {

// A label of a host name: lower-case letters, digits and '-', not at either end.
bool label(std::string_view text) {
  // An empty label is refused first, since front() and back() may not be called on an empty view.
  // "pay" and "a-1" pass; "-a", "a-" and "Pay" do not.
  if (text.empty() || text.front() == '-' || text.back() == '-') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// One or more labels joined by dots.
bool host_name(std::string_view text) {
  // Each turn checks the text before the next dot and drops it with the dot; without a dot, substr
  // takes all that is left. "a.b" passes in two turns. "a..b" and "a." fail, because an empty
  // label remains to be checked.
  while (true) {
    std::size_t dot = text.find('.');
    if (!label(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// Changes ASCII letters only, whatever the locale. Other bytes stay as they are and host_name
// still refuses them, so a name that passes once lowered had no fault but its capitals.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The value as it was written, quoted, with anything that could break the line escaped.
std::string as_written(std::string_view value) { return weft::json_literal(value); }

std::optional<std::string> parent_fault(std::string_view parent) {
  if (parent.empty()) return "is empty; it must be the portals' parent domain, such as example-shop.com";
  const bool dotted = parent.find('.') != std::string_view::npos;
  // Comes before the general refusal so that "Example-Shop.com" is told about its capitals rather
  // than that it is no host name.
  if (dotted && !host_name(parent) && host_name(lower(parent)))
    return "is " + as_written(parent) + ": it must be written in lower case";
  if (!dotted || !host_name(parent))
    return "is " + as_written(parent) + ": it must be a host name with a dot, such as example-shop.com";
  // A last label of digits (or "0x" and hex digits) makes a URL read the host as an IPv4
  // address: another host than the one written.
  const char first = parent[parent.rfind('.') + 1];
  if (first < 'a' || first > 'z') return "is " + as_written(parent) + ": its last label must start with a letter";
  return std::nullopt;
}

// What is wrong with one origin, or nothing; `host` receives its host name.
std::optional<std::string> origin_fault(std::string_view origin, std::string_view parent, std::string& host) {
  constexpr std::string_view scheme = "https://";
  if (origin.empty()) return "is empty; it must be https:// and the portal's host name";
  const std::string is = "is " + as_written(origin) + ": ";
  if (origin.substr(0, scheme.size()) != scheme) return is + "it must start with https://";
  std::string_view rest = origin.substr(scheme.size());
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // Tested before the colon because "user:word@host" holds both, and the login is the fault to
  // name.
  if (authority.find('@') != std::string_view::npos) return is + "it must not hold a user name or password";
  if (authority.find(':') != std::string_view::npos) return is + "it must not name a port";
  if (end != std::string_view::npos) {
    switch (rest[end]) {
      case '/': return is + "it must not have a path or a trailing slash";
      case '?': return is + "it must not have a query";
      default: return is + "it must not have a fragment";
    }
  }
  // Set before the remaining checks, so the caller may rely on it only when no fault comes back.
  host = std::string(authority);
  if (!host_name(host)) {
    if (host_name(lower(host))) return is + "its host name must be written in lower case";
    return is + as_written(host) + " is not a host name";
  }
  // The leading dot keeps the match on a label boundary: with parent "example-shop.com",
  // "pay.example-shop.com" passes and "myexample-shop.com" does not. The parent itself is shorter
  // than the suffix and falls to the size test, which also keeps the subtraction from wrapping
  // below zero.
  const std::string suffix = "." + std::string(parent);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return is + "its host must be a subdomain of " + std::string(parent);
  // What the pattern lets through, the engine must read as written: an "xn--" label that is
  // no valid encoded name would not load at all.
  auto url = weft::parse_url(origin);
  if (!url || url->origin() != origin) return is + "a browser cannot read it as written";
  return std::nullopt;
}

}  // namespace

std::string user_portal_file(std::string_view user_config_dir) {
  return std::string(user_config_dir) + "/" + build_config({}).identity.identifier + "/portals.conf";
}

// The parent is checked first, as each origin is measured against it. Only the first fault found
// is returned.
std::optional<PortalProblem> check_portal_origins(const PortalOrigins& origins) {
  if (auto fault = parent_fault(origins.parent_domain)) return PortalProblem{std::string(parent_domain_key), *fault};
  const std::array<std::pair<std::string_view, const std::string*>, 3> named = {{
      {delivery_key, &origins.delivery},
      {admin_key, &origins.admin},
      {pay_key, &origins.pay},
  }};
  std::array<std::string, 3> hosts;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto& [key, origin] = named[i];
    if (auto fault = origin_fault(*origin, origins.parent_domain, hosts[i])) return PortalProblem{std::string(key), *fault};
    // The hosts before i have passed their own checks. The later key of a pair is blamed: if
    // Delivery and Pay share a host, the problem names Pay.
    for (std::size_t j = 0; j < i; ++j)
      if (hosts[j] == hosts[i])
        return PortalProblem{std::string(key), "is " + as_written(*origin) + ": the same host as " + std::string(named[j].first) +
                                                   "; the three portals need three hosts"};
  }
  return std::nullopt;
}

// Checks run from form to content: syntax, group, unknown keys, missing keys, then the values. The
// messages carry no path; choose_portal_origins puts it in front.
weft::Result<PortalOrigins> portal_origins_from_text(std::string_view text) {
  auto fault = [](std::string message) { return weft::make_error(weft::ErrorKind::invalid_argument, std::move(message)); };
  weft::KeyFileRead read = weft::read_key_file(text);
  if (read.problem) {
    if (read.problem->line == 0) return fault(read.problem->what);
    return fault("line " + std::to_string(read.problem->line) + ": " + read.problem->what);
  }
  const auto* group = read.file.group(portals_group);
  if (!group) return fault("has no [" + std::string(portals_group) + "] group");
  PortalOrigins origins;
  const std::array<std::pair<std::string_view, std::string*>, 4> keys = {{
      {parent_domain_key, &origins.parent_domain},
      {delivery_key, &origins.delivery},
      {admin_key, &origins.admin},
      {pay_key, &origins.pay},
  }};
  // A key this program does not know is most likely a misspelt one: it is named rather
  // than passed over.
  for (const auto& [key, value] : *group) {
    // Done before the search for missing keys: with "Admn" written for "Admin", the message names
    // the misspelt key and its line instead of saying that Admin is missing.
    bool known = false;
    for (const auto& entry : keys) known = known || entry.first == key;
    if (!known)
      return fault("line " + std::to_string(value.line) + ": " + key + " is not a key of [Portals]; its keys are " +
                   "ParentDomain, Delivery, Admin and Pay");
  }
  for (const auto& [key, target] : keys) {
    auto found = group->find(std::string(key));
    if (found == group->end()) return fault(std::string(key) + ": is missing from [Portals]");
    *target = found->second.value;
  }
  if (auto problem = check_portal_origins(origins)) return fault(problem->key + ": " + problem->what);
  return origins;
}

// Matches the whole last label, so "shop.example" counts and "shop.myexample" does not. Bytes are
// compared exactly, so the domain must be in lower case, as check_portal_origins requires.
bool is_placeholder_domain(std::string_view parent_domain) {
  for (std::string_view reserved : {"test", "example", "invalid", "localhost"}) {
    if (parent_domain == reserved) return true;
    const std::string suffix = "." + std::string(reserved);
    if (parent_domain.size() > suffix.size() &&
        parent_domain.compare(parent_domain.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

weft::Result<PortalChoice> choose_portal_origins(const std::string& user_path, const weft::SmallFile& user,
                                                 const std::string& system_path, const weft::SmallFile& system,
                                                 const PortalOrigins& built_in) {
  // A user's file that was refused still counts as there: its fault is returned, and neither the
  // system's file nor the built-in origins step in for it.
  const bool user_there = user.state != weft::SmallFile::State::missing;
  const std::string& path = user_there ? user_path : system_path;
  const weft::SmallFile& file = user_there ? user : system;
  auto fault = [&](const std::string& what) {
    return weft::make_error(weft::ErrorKind::invalid_argument, path + ": " + what);
  };
  switch (file.state) {
    case weft::SmallFile::State::missing: {
      if (auto problem = check_portal_origins(built_in))
        return weft::make_error(weft::ErrorKind::invalid_argument,
                                "the built-in portal origins: " + problem->key + ": " + problem->what);
      // The empty path says that no file was used.
      return PortalChoice{built_in, "", is_placeholder_domain(built_in.parent_domain)};
    }
    case weft::SmallFile::State::refused:
      return fault(file.problem);
    case weft::SmallFile::State::read:
      break;
  }
  weft::Result<PortalOrigins> origins = portal_origins_from_text(file.text);
  if (!origins) return fault(origins.error().message);
  // The last field stays false even for a domain such as shop.test: once a file names the
  // addresses they count as set up, and run_product leaves unset_portals alone.
  return PortalChoice{*origins, path, false};
}

}  // namespace velmora
