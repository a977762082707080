// The command dispatcher: the table of host commands with their arguments and answers.
#include <functional>
#include <initializer_list>
#include <optional>

#include "velmora/commands.h"
#include "velmora/host.h"
#include "velmora/navigation.h"
#include "velmora/portal_tools.h"
#include "velmora/status_dot.h"

namespace velmora {
namespace {

// What the dispatcher checks before a handler runs: "string" must be present and a JSON string,
// while "any" only has to be present, so even a null passes and the handler's callee has to cope
// with whatever shape arrives.
enum class ArgType { string, any };

struct Arg {
  const char* name;
  ArgType type;
};

using Handler = std::function<void(weft::App&, const std::vector<weft::Json>&, const weft::Responder&)>;

// One row of the table. The order of args is a contract with run: the handler gets the values by
// position, so reordering args without changing the indexes in the lambda swaps values silently
// whenever their types match.
struct Command {
  std::string_view name;
  std::vector<Arg> args;
  Handler run;
};

// Shared by the handlers that have no result to give; the page still gets an answer, so its call
// completes.
const weft::Json null_answer;

// Call this only on an argument declared as ArgType::string, since the type check happens in
// dispatch_command and not here.
std::string str(const weft::Json& v) { return v.get<std::string>(); }

// Built once, on the first call, and shared by every later dispatch, so handlers capture no app
// and receive it as a parameter.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"switch_portal", {{"portal", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { switch_portal(app, str(a[0])); reply(null_answer); }},
      {"reload_portal", {{"portal", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { reload_portal(app, str(a[0])); reply(null_answer); }},
      {"print_portal", {{"portal", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { print_portal(app, str(a[0])); reply(null_answer); }},
      {"open_external", {{"portal", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { open_external(app, str(a[0])); reply(null_answer); }},
      {"open_url", {{"url", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { open_url(app, str(a[0])); reply(null_answer); }},
      {"open_admin_product_edit", {{"targetUrl", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { open_admin_product_edit(app, str(a[0])); reply(null_answer); }},
      {"broadcast_ecosystem_auth", {{"token", ArgType::string}, {"user", ArgType::any}, {"csrf", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) {
         // Positions follow the row above: 0 is token, 1 is user, 2 is csrf. The user value is
         // passed on as raw JSON because it was declared "any".
         broadcast_ecosystem_auth(app, str(a[0]), a[1], str(a[2]));
         reply(null_answer);
       }},
      {"broadcast_ecosystem_logout", {},
       [](weft::App& app, const auto&, const auto& reply) { broadcast_ecosystem_logout(app); reply(null_answer); }},
      {"read_clipboard", {},
       [](weft::App& app, const auto&, const auto& reply) {
         // The answer goes out when the text arrives; the interface never waits for it.
         read_clipboard(app, [reply](std::string text) { reply(weft::Json(std::move(text))); });
       }},
      {"insert_order", {{"text", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { insert_order(app, str(a[0])); reply(null_answer); }},
      {"is_fullscreen", {},
       [](weft::App& app, const auto&, const auto& reply) { reply(weft::Json(is_fullscreen(app))); }},
      {"toggle_fullscreen", {},
       [](weft::App& app, const auto&, const auto& reply) { toggle_fullscreen(app); reply(null_answer); }},
      {"start_drag", {},
       [](weft::App& app, const auto&, const auto& reply) { start_drag(app); reply(null_answer); }},
      {"reset_zoom", {{"portal", ArgType::string}},
       [](weft::App& app, const auto& a, const auto& reply) { set_portal_zoom(app, str(a[0]), 1.0); reply(null_answer); }},
      {"place_status_dot", {{"dot", ArgType::any}},
       [](weft::App& app, const auto& a, const auto& reply) { reply(weft::Json(place_status_dot(app, a[0]))); }},
      {"get_app_version", {},
       [](weft::App&, const auto&, const auto& reply) { reply(weft::Json(std::string(app_version))); }},
  };
  return table;
}

}  // namespace

// True means the name was found, even when the arguments were refused; false means no row matched
// and nothing was answered, which leaves the answer to the caller.
bool dispatch_command(weft::App& app, weft::Invocation& call) {
  for (const Command& command : command_table()) {
    if (command.name != call.command) continue;
    std::vector<weft::Json> values;
    for (const Arg& arg : command.args) {
      auto it = call.args.find(arg.name);
      // The end check comes first so that a missing argument is never dereferenced.
      bool ok = it != call.args.end() && (arg.type == ArgType::any || it->is_string());
      if (!ok) {
        // Only the first bad argument is reported, and the handler does not run. For switch_portal
        // with portal set to 5, the message is: switch_portal: argument "portal" must be a string.
        call.respond(weft::make_error(weft::ErrorKind::invalid_argument,
                                      call.command + ": argument \"" + arg.name + "\" " +
                                          (it == call.args.end() ? "is missing" : "must be a string")));
        return true;
      }
      // Values are gathered in declared order, whatever order the page sent; arguments the row
      // doesn't name are ignored.
      values.push_back(*it);
    }
    // The answer may come after this returns, as with read_clipboard, which keeps a copy of the
    // responder until the text arrives.
    command.run(app, values, call.respond);
    return true;
  }
  return false;
}

}  // namespace velmora
