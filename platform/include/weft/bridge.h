// The page-to-host bridge: the scripts that give pages their bridge globals, and the
// routing of one call from a page to a built-in command or the host's command handler.
//
// Page script calls `__WEFT__.invoke(name, args)` (also `__WEFT__.core.invoke`) or
// `__WEFT_INTERNAL__.invoke(name, args)` and gets a promise. The call travels as a DOM
// event to a script in a private script world of the top-level frame, which alone can post
// to the host; the engine tells the host which view the message came from. The bridge
// scripts run in the top-level frame only, but a frame of the page's own origin can reach
// its parent's document and so send a call through it: such a call is the top-level
// page's, judged by the top-level page's address, which is no escalation, since that frame
// could already run any script in the page. A frame of another origin cannot reach it.
//
// `__WEFT_INTERNAL__.navigate(url)` navigates the top-level document after telling the host
// through the same relay that this document asked for it; the view's navigation hook then
// hears that its own page is the source (NavigationSource::page).
//
// Everything that arrives here is hostile: the relay passes the page's request text on
// unread, and the host reads only the command name and the request's shape before the
// access rules decide; the arguments are parsed only for a call they let through.
#pragma once

#include <cstddef>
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

// A request longer than this is refused unread, in the page and again in the host.
inline constexpr std::size_t max_request_bytes = std::size_t(1) << 20;
// Arguments nested deeper than this are refused; the host's commands take flat ones.
inline constexpr std::size_t max_argument_depth = 64;

// A request as the relay sends it: the JSON text of an object with the member "cmd", the
// command name as a string, optionally "args", the arguments, and "id", the page's number
// for the call, which the host ignores. The arguments stay text
// until the access rules have let the call through.
struct Request {
  std::string command;
  std::string_view args;  // the JSON text of "args"; empty when the member is absent
  std::size_t args_depth = 0;  // how deeply the arguments nest: 0 for a scalar, 1 for {}
};

// Checks that `text` is one strict JSON object (UTF-8, paired surrogate escapes, no
// duplicate or unknown members) and takes the command name out of it. Nothing is built
// for the arguments however deeply they nest; only their extent and depth are noted.
Result<Request> decode_request(std::string_view text);

// The arguments of a request as an object: absent or null gives the empty object; any
// other type, or nesting deeper than max_argument_depth, is an invalid argument.
Result<Json> decode_arguments(const Request& request);

// The origin a document at `url` has in the engine: the URL's origin, and for an address
// of a scheme without one (the application's own) "scheme://host[:port]"; "null" when it
// has neither.
std::string document_origin_of(std::string_view url);

// Routes one call from a page. `text` is what the page's bridge posted; `caller` is what
// the engine says about the sender. Every call is answered through `respond`, exactly once.
void dispatch_message(App& app, std::string_view text, Caller caller, Responder respond);

// Whether `caller` is one of the application's own local pages: a window's own view,
// showing a document of the application's own scheme.
bool is_local_page(App& app, const Caller& caller);

}  // namespace weft
