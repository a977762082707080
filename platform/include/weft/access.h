// Which page may call which command.
#pragma once

#include <string>
#include <vector>

namespace weft {

// Placeholder until the access rules are resolved from the configuration: host commands
// are served to the application's own local pages only, and remote pages get nothing.
struct AccessRules {
  std::string parent_domain;
};

}  // namespace weft
