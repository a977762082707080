// Which page may call which command.
//
// The configuration holds one grant: the window "main", every web view, local pages and
// remote pages on https at the parent domain or any of its subdomains, with the default
// permission sets of the nine built-in areas and two single permissions. The grant is
// resolved into a table of allowed commands; every call is checked against it before it runs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "weft/url_pattern.h"

namespace weft {

class App;
struct Caller;

// The access rules, as configured.
struct AccessRules {
  // Remote pages on https at this domain or any of its subdomains may call the granted
  // built-in commands; empty grants nothing to remote pages.
  std::string parent_domain;
};

// A named set of built-in commands that a grant can name.
struct Permission {
  std::string_view name;
  std::span<const std::string_view> commands;
};

// The permissions of the one grant, in the order the table takes them: the default sets
// of the areas app, event, image, menu, path, resources, tray, webview and window, then
// "window.start_drag" and "webview.print".
std::span<const Permission> granted_permissions();

// The URL patterns that cover remote pages, in order: every subdomain of the parent
// domain, then the parent domain itself; none when the parent domain is empty or invalid.
std::vector<UrlPattern> remote_page_patterns(std::string_view parent_domain);

// Which callers one entry lets through: the page kind (local pages when `url` is empty,
// otherwise remote pages whose committed URL matches it) and label patterns for the
// window and the web view, either of which may match.
struct AccessEntry {
  std::optional<UrlPattern> url;
  std::string window;
  std::string webview;
};

struct AllowedCommand {
  std::string_view name;
  std::vector<AccessEntry> entries;
};

// The grant resolved: each allowed command once, in the order of the permissions, with one
// entry per covered page kind (local pages, then each URL pattern in order).
struct AccessTable {
  std::vector<AllowedCommand> commands;
  const AllowedCommand* find(std::string_view command) const;

 private:
  friend AccessTable resolve_access(const AccessRules& rules);
  std::unordered_map<std::string_view, std::size_t> index_;
};

AccessTable resolve_access(const AccessRules& rules);

// The table for `rules`, resolved once for each parent domain and kept for the life of the
// process; safe from any thread.
const AccessTable& access_table(const AccessRules& rules);

// Whether `caller` may call `command`. Local pages may call every host command; every
// other call needs an entry of the table.
bool is_allowed(App& app, std::string_view command, const Caller& caller);

}  // namespace weft
