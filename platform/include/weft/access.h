// Which page may call which command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace weft {

class App;
struct Caller;

// The access rules, as configured.
struct AccessRules {
  // Remote pages on https at this domain or any of its subdomains may call the granted
  // built-in commands; empty grants nothing to remote pages.
  std::string parent_domain;
};

// Whether `caller` may call `command`. Local pages may call every host command; every
// other call needs a grant.
bool is_allowed(App& app, std::string_view command, const Caller& caller);

}  // namespace weft
