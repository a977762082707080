// The framework's own commands, callable from pages that the access rules let through.
// Their names are "area.operation"; host commands never contain a dot.
#pragma once

#include <string_view>

#include "weft/app.h"

namespace weft {

// Names our framework reports as its own version.
inline constexpr std::string_view framework_version = "weft 0.1";

bool is_builtin(std::string_view command);
// Runs a built-in command and answers it. The queries act on the caller's own window or
// web view, or on the one named by a string argument "label"; printing and the window drag
// act on the caller's own, and printing only while the caller's view is on show. A granted
// built-in that this platform does not offer answers ErrorKind::not_supported and does
// nothing.
void run_builtin(App& app, Invocation& invocation);

}  // namespace weft
