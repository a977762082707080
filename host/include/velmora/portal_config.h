// Where the portal origins come from at start: the configuration file a user or an
// administrator wrote, else the values the program was built with. Plain functions; the
// program reads the files and hands their text in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/host.h"
#include "weft/result.h"
#include "weft/small_file.h"

namespace velmora {

// The file an administrator writes for every user of a machine.
inline constexpr std::string_view system_portal_file = "/etc/velmora/portals.conf";
// The file a user writes for themselves, in the desktop's configuration folder (the value of
// $XDG_CONFIG_HOME, or ~/.config): "<folder>/<application id>/portals.conf".
std::string user_portal_file(std::string_view user_config_dir);

// The group and keys of the configuration file.
inline constexpr std::string_view portals_group = "Portals";
inline constexpr std::string_view parent_domain_key = "ParentDomain";
inline constexpr std::string_view delivery_key = "Delivery";
inline constexpr std::string_view admin_key = "Admin";
inline constexpr std::string_view pay_key = "Pay";

// Files larger than this are not a configuration someone wrote by hand.
inline constexpr std::size_t max_portal_file_bytes = 64 * 1024;

// What is wrong with one setting: the key that holds it, and the fault in words.
struct PortalProblem {
  std::string key;
  std::string what;
  bool operator==(const PortalProblem&) const = default;
};

// The check the build makes of its own values (cmake/portal_origins.cmake), with the same
// verdict: the parent domain is a lower-case host name with a dot whose last label starts
// with a letter (so that no host under it reads as an IPv4 address); each origin is
// "https://" and a lower-case host name that is a subdomain of the parent domain, with no
// user, port, path, query, fragment or trailing slash; the three hosts are distinct. One
// more than the build can check: the URL parser reads each origin as written (an "xn--"
// label must be a valid encoded name). The first fault found, in key order ParentDomain,
// Delivery, Admin, Pay.
std::optional<PortalProblem> check_portal_origins(const PortalOrigins& origins);

// The origins that the text of a configuration file gives, checked: its [Portals] group
// must give each of the four keys exactly once and no other key. Other groups are left
// alone. The error's message is "<key>: <fault>" or "line <n>: <fault>".
weft::Result<PortalOrigins> portal_origins_from_text(std::string_view text);

// Whether a parent domain lies under a name reserved for tests and examples (.test,
// .example, .invalid, .localhost): no shop's portals live there.
bool is_placeholder_domain(std::string_view parent_domain);

// The origins the application starts with, and where they came from.
struct PortalChoice {
  PortalOrigins origins;
  std::string file;  // the configuration file that gave them; empty for the built-in values
  // No file gave them and the built-in values are placeholders: nothing real can be loaded.
  bool no_address_set_up = false;
};

// The user's file when it exists, else the system's, else the built-in values. The user's
// file replaces the system's whole: the two are never merged, and the system's is not
// looked at while the user's exists. A file that exists but cannot be read or fails the
// check is an error, never a reason to fall back: the message is one line naming the file,
// the key (or line) and the fault.
weft::Result<PortalChoice> choose_portal_origins(const std::string& user_path, const weft::SmallFile& user,
                                                 const std::string& system_path, const weft::SmallFile& system,
                                                 const PortalOrigins& built_in);

}  // namespace velmora
