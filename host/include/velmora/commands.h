// The host commands that page script invokes, and the operations behind them.
#pragma once

#include <string>
#include <string_view>

#include "weft/app.h"
#include "weft/bridge.h"

namespace velmora {

// The one handler of every host command: picks the command by its exact name, takes its
// arguments by exact key and type, runs it and answers. False for a name it does not know.
bool dispatch_command(weft::App& app, weft::Invocation& call);

// The view label for a portal key: "pay", "admin", and everything else is delivery.
std::string_view resolve_view(std::string_view key);

// The portal view `label` when its committed page is on its portal's own https origin; null
// otherwise. Logins, logouts, orders and the counts in a title are for the portal's own
// pages: a view whose page went to another host, or to plain http on its own host, gets
// none of them and speaks for none.
weft::WebView* own_page_view(weft::App& app, std::string_view label);

void switch_portal(weft::App& app, const std::string& key);
void reload_portal(weft::App& app, const std::string& key);
void print_portal(weft::App& app, const std::string& key);
void open_external(weft::App& app, const std::string& key);
void broadcast_ecosystem_auth(weft::App& app, const std::string& token, const weft::Json& user, const std::string& csrf);
void broadcast_ecosystem_logout(weft::App& app);
// The clipboard's text when it can be an order; the empty text otherwise. An order comes
// back to the host with insert_order, and the bridge refuses a request longer than
// weft::max_request_bytes: longer text is never an order, and is not read.
void read_clipboard(weft::App& app, std::function<void(std::string)> done);
inline constexpr std::size_t max_order_bytes = weft::max_request_bytes;
void insert_order(weft::App& app, const std::string& text);

// The window "main": whether it is in full screen; into or out of full screen (answers
// before the window has finished changing); a move of the window with the pointer, from
// the primary press that is going on.
bool is_fullscreen(weft::App& app);
void toggle_fullscreen(weft::App& app);
void start_drag(weft::App& app);

inline constexpr std::string_view app_version = "1.0.0";

}  // namespace velmora
