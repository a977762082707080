/*
 * Decides whether a page may call a command. Permission sets are combined with the kinds of page
 * they cover (the application's own pages and, when a parent domain is configured, https pages on
 * it and its subdomains) into a table with one record per command. The table is built once per
 * parent domain and afterwards only read. is_allowed checks a call's address and labels against it
 * and refuses whatever no entry covers, so a command missing from the sets stays closed to remote
 * pages.
 */
#include "weft/access.h"

#include <map>
#include <memory>
#include <mutex>

#include "weft/bridge.h"
#include "weft/builtins.h"

namespace weft {
namespace {

using std::string_view_literals::operator""sv;

// The default permission set of each built-in area: what pages may read and the harmless
// operations, never a change to a window or a web view.
constexpr std::string_view app_defaults[] = {
    "app.get_name"sv,   "app.get_version"sv,           "app.get_identifier"sv, "app.get_bundle_type"sv,
    "app.get_framework_version"sv, "app.supports_multiple_windows"sv, "app.add_listener"sv, "app.remove_listener"sv,
};
constexpr std::string_view event_defaults[] = {"event.listen"sv, "event.unlisten"sv, "event.emit"sv, "event.emit_to"sv};
constexpr std::string_view image_defaults[] = {"image.new"sv, "image.from_bytes"sv, "image.from_path"sv, "image.rgba"sv,
                                               "image.size"sv};
constexpr std::string_view menu_defaults[] = {
    "menu.new"sv,          "menu.create_default"sv,     "menu.append"sv,         "menu.prepend"sv,
    "menu.insert"sv,       "menu.remove"sv,             "menu.remove_at"sv,      "menu.items"sv,
    "menu.get"sv,          "menu.popup"sv,              "menu.set_as_app_menu"sv, "menu.set_as_window_menu"sv,
    "menu.set_as_windows_menu"sv, "menu.set_as_help_menu"sv, "menu.text"sv,      "menu.set_text"sv,
    "menu.is_enabled"sv,   "menu.set_enabled"sv,        "menu.is_checked"sv,     "menu.set_checked"sv,
    "menu.set_accelerator"sv, "menu.set_icon"sv,
};
constexpr std::string_view path_defaults[] = {"path.resolve_directory"sv, "path.resolve"sv, "path.normalize"sv,
                                              "path.join"sv,    "path.dirname"sv,   "path.extname"sv,
                                              "path.basename"sv, "path.is_absolute"sv};
constexpr std::string_view resources_defaults[] = {"resources.close"sv};
constexpr std::string_view tray_defaults[] = {
    "tray.new"sv,          "tray.get_by_id"sv,    "tray.remove_by_id"sv,       "tray.set_icon"sv,
    "tray.set_icon_as_template"sv, "tray.set_template_icon"sv, "tray.set_menu"sv, "tray.set_tooltip"sv,
    "tray.set_title"sv,    "tray.set_visible"sv,  "tray.set_icon_directory"sv, "tray.set_menu_on_left_click"sv,
};
constexpr std::string_view webview_defaults[] = {"webview.list"sv, "webview.position"sv, "webview.size"sv,
                                                 "webview.toggle_devtools"sv};
constexpr std::string_view window_defaults[] = {
    "window.list"sv,           "window.scale_factor"sv,      "window.inner_position"sv, "window.outer_position"sv,
    "window.inner_size"sv,     "window.outer_size"sv,        "window.current_monitor"sv, "window.primary_monitor"sv,
    "window.available_monitors"sv, "window.monitor_from_point"sv, "window.cursor_position"sv, "window.title"sv,
    "window.theme"sv,          "window.activity_name"sv,     "window.scene_identifier"sv, "window.is_fullscreen"sv,
    "window.is_minimized"sv,   "window.is_maximized"sv,      "window.is_focused"sv,     "window.is_decorated"sv,
    "window.is_resizable"sv,   "window.is_maximizable"sv,    "window.is_minimizable"sv, "window.is_closable"sv,
    "window.is_visible"sv,     "window.is_enabled"sv,        "window.is_always_on_top"sv, "window.toggle_maximize"sv,
};
constexpr std::string_view start_drag[] = {"window.start_drag"sv};
constexpr std::string_view print[] = {"webview.print"sv};

// resolve_access walks this list top to bottom. A set listed here is granted to local and covered
// remote pages alike, so a name added to a set opens that command to both.
constexpr Permission grant[] = {
    {"app.defaults", app_defaults},
    {"event.defaults", event_defaults},
    {"image.defaults", image_defaults},
    {"menu.defaults", menu_defaults},
    {"path.defaults", path_defaults},
    {"resources.defaults", resources_defaults},
    {"tray.defaults", tray_defaults},
    {"webview.defaults", webview_defaults},
    {"window.defaults", window_defaults},
    {"window.start_drag", start_drag},
    {"webview.print", print},
};

// The grant's label patterns: the window "main", every web view.
constexpr std::string_view granted_window = "main";
constexpr std::string_view granted_webview = "*";

}  // namespace

std::span<const Permission> granted_permissions() { return grant; }

std::vector<UrlPattern> remote_page_patterns(std::string_view parent_domain) {
  std::vector<UrlPattern> patterns;
  // Only a plain host name makes a pattern: anything that could add pattern syntax or
  // another component to the pattern text is refused, and no remote page is covered.
  if (parent_domain.empty() || parent_domain.find_first_of("*\\(){}+?:/@#[]% ") != std::string_view::npos)
    return patterns;
  std::string domain(parent_domain);
  auto subdomains = UrlPattern::parse("https://*." + domain + "/*");
  auto parent = UrlPattern::parse("https://" + domain + "/*");
  // Both or neither: if one pattern fails to parse, the list stays empty.
  if (subdomains && parent) patterns = {*subdomains, *parent};
  return patterns;
}

// The index holds positions, not addresses, because the vector may move its records while the
// table is being filled. The pointer returned is good as long as the table is; null means the
// command is in no set.
const AllowedCommand* AccessTable::find(std::string_view command) const {
  auto it = index_.find(command);
  return it == index_.end() ? nullptr : &commands[it->second];
}

AccessTable resolve_access(const AccessRules& rules) {
  // The empty optional stands for the application's own pages and is there whatever the
  // configuration. With "example.com" the list grows to three kinds, so each command gets three
  // entries.
  std::vector<std::optional<UrlPattern>> kinds = {std::nullopt};
  for (UrlPattern& p : remote_page_patterns(rules.parent_domain)) kinds.emplace_back(std::move(p));
  AccessTable table;
  for (const Permission& permission : grant) {
    for (std::string_view command : permission.commands) {
      if (table.index_.contains(command)) continue;
      AllowedCommand allowed{command, {}};
      for (const auto& kind : kinds)
        allowed.entries.push_back({kind, std::string(granted_window), std::string(granted_webview)});
      // Taken before the push, the size is the position the new record will have: 0 for the first
      // command.
      table.index_.emplace(command, table.commands.size());
      table.commands.push_back(std::move(allowed));
    }
  }
  return table;
}

// Tables are keyed by parent domain, the one rule resolve_access reads, and are never dropped or
// changed, so the reference stays good after the lock is released. Holding the mutex while
// building keeps two threads from building the same table twice.
const AccessTable& access_table(const AccessRules& rules) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const AccessTable>, std::less<>> tables;
  std::lock_guard lock(mutex);
  auto it = tables.find(rules.parent_domain);
  if (it == tables.end())
    it = tables.emplace(rules.parent_domain, std::make_unique<const AccessTable>(resolve_access(rules))).first;
  return *it->second;
}

bool is_allowed(App& app, std::string_view command, const Caller& caller) {
  bool local = is_local_page(app, caller);
  // The application declares no access list for its own commands: they are the local
  // pages' to call, and the table never names one.
  if (!is_builtin(command) && local) return true;
  // Reached by built-in commands from any page and by every command from a remote page. A remote
  // page asking for one of the application's own commands finds no record and is refused here.
  const AllowedCommand* allowed = access_table(app.config().access).find(command);
  if (!allowed) return false;
  // A local page leaves the address empty, so entries with a pattern never count for it. A remote
  // address that does not parse stays empty too and matches nothing.
  std::optional<Url> url = local ? std::nullopt : parse_url(caller.url);
  for (const AccessEntry& entry : allowed->entries) {
    bool page = entry.url ? (url && entry.url->matches(*url)) : local;
    if (page && (wildcard_match(entry.window, caller.window_label) || wildcard_match(entry.webview, caller.webview_label)))
      return true;
  }
  return false;
}

}  // namespace weft
