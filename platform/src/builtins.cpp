#include "weft/builtins.h"

namespace weft {

bool is_builtin(std::string_view command) { return command.find('.') != std::string_view::npos; }

void run_builtin(App& app, Invocation& call) {
  const std::string& name = call.command;
  if (name == "window.start_drag") {
    Window* window = app.window(call.caller.window_label);
    if (!window) return call.respond(make_error(ErrorKind::window_not_found, "no window"));
    Status s = window->start_drag();
    return call.respond(s ? Result<Json>(Json()) : Result<Json>(s.error()));
  }
  if (name == "webview.print") {
    WebView* view = app.webview(call.caller.webview_label);
    if (!view) return call.respond(make_error(ErrorKind::webview_not_found, "no web view"));
    Status s = view->print();
    return call.respond(s ? Result<Json>(Json()) : Result<Json>(s.error()));
  }
  call.respond(make_error(ErrorKind::not_found, "command " + name + " not found"));
}

}  // namespace weft
