// The page-to-host bridge: the scripts that give pages their bridge globals, and the
// routing of one call from a page to a built-in command or the host's command handler.
//
// Page script calls `__WEFT__.invoke(name, args)` (also `__WEFT__.core.invoke`) or
// `__WEFT_INTERNAL__.invoke(name, args)` and gets a promise. The call travels as a DOM
// event to a script in a private script world of the top-level frame, which alone can post
// to the host; the engine tells the host which view the message came from. Frames inside
// a page never reach that world.
#pragma once

#include <string>
#include <string_view>

#include "weft/app.h"

namespace weft {

inline constexpr std::string_view bridge_world = "weft";
inline constexpr std::string_view bridge_handler = "weft";

// Runs in the page's own world at document start: defines the bridge globals and the
// drag-region marker `data-weft-drag`.
std::string_view bridge_page_script();
// Runs in the bridge's private world at document start: relays calls to the host.
std::string_view bridge_world_script();

// Routes one call from a page. `message` is what the page's bridge posted; `caller` is
// what the engine says about the sender. Every call is answered through `respond`.
void dispatch_message(App& app, const Json& message, Caller caller, Responder respond);

// Whether `caller` is one of the application's own local pages: a window's own view,
// showing a document of the application's own scheme.
bool is_local_page(App& app, const Caller& caller);

}  // namespace weft
