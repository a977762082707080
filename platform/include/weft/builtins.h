// The framework's own commands, callable from pages that the access rules let through.
// Their names are "area.operation"; host commands never contain a dot.
#pragma once

#include <string_view>

#include "weft/app.h"

namespace weft {

bool is_builtin(std::string_view command);
// Runs a built-in command and answers it.
void run_builtin(App& app, Invocation& invocation);

}  // namespace weft
