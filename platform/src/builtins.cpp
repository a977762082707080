/*
 * Answers commands with a dot in their name, such as window.title, that a web view's page calls.
 * run_builtin hands the call to run, which first tries the commands about the app and the caller's
 * own window or view, and then looks the name up in two tables of queries. A query may name
 * another window or view by its label; without one it is about the caller's own. Whatever happens,
 * run returns one Result, value or error, and run_builtin gives it to call.respond.
 */
#include "weft/builtins.h"

#include <functional>
#include <map>

#include "weft/access.h"

namespace weft {
namespace {

// Success carries no value, so the page gets JSON null; an error goes through unchanged.
Result<Json> answer(Status s) { return s ? Result<Json>(Json()) : Result<Json>(s.error()); }

// Windows pass physical sizes and views logical ones, and the reply does not say which unit it
// holds. The same goes for position_json.
Json size_json(double width, double height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(double x, double y) { return Json{{"x", x}, {"y", y}}; }

// Calls f only when r holds a value, so the small functions in the tables need no error case of
// their own.
template <class T, class F>
Result<Json> convert(const Result<T>& r, F f) {
  return r ? Result<Json>(f(*r)) : Result<Json>(r.error());
}

// The label a query names, or the caller's own.
Result<std::string> target_label(const Invocation& call, const std::string& own) {
  // contains is false too when the arguments are not an object, so a call without arguments falls
  // back to its own label. The test must stay ahead of the const lookup below, which may not be
  // used on a missing key.
  if (!call.args.contains("label")) return own;
  // An explicit null is refused here too; it does not count as leaving the label out.
  if (!call.args["label"].is_string())
    return make_error(ErrorKind::invalid_argument, call.command + ": \"label\" must be a string");
  return call.args["label"].get<std::string>();
}

using WindowQuery = std::function<Result<Json>(Window&)>;
using ViewQuery = std::function<Result<Json>(WebView&)>;

// The keys view string literals, which live as long as the program, so the map may hold them
// without a copy. An entry added here is found by run without a change there.
const std::map<std::string_view, WindowQuery>& window_queries() {
  static const std::map<std::string_view, WindowQuery> queries = {
      {"window.scale_factor", [](Window& w) { return convert(w.scale_factor(), [](double f) { return Json(f); }); }},
      {"window.inner_size",
       [](Window& w) { return convert(w.inner_size(), [](PhysicalSize s) { return size_json(s.width, s.height); }); }},
      {"window.outer_size",
       [](Window& w) { return convert(w.outer_size(), [](PhysicalSize s) { return size_json(s.width, s.height); }); }},
      {"window.inner_position",
       [](Window& w) { return convert(w.inner_position(), [](PhysicalPosition p) { return position_json(p.x, p.y); }); }},
      {"window.outer_position",
       [](Window& w) { return convert(w.outer_position(), [](PhysicalPosition p) { return position_json(p.x, p.y); }); }},
      {"window.title", [](Window& w) { return Result<Json>(Json(w.title())); }},
      {"window.theme", [](Window& w) { return Result<Json>(Json(w.theme() == Theme::dark ? "dark" : "light")); }},
      {"window.is_fullscreen", [](Window& w) { return Result<Json>(Json(w.is_fullscreen())); }},
      {"window.is_maximized", [](Window& w) { return Result<Json>(Json(w.is_maximized())); }},
      {"window.is_minimized", [](Window& w) { return Result<Json>(Json(w.is_minimized())); }},
      {"window.is_focused", [](Window& w) { return Result<Json>(Json(w.is_focused())); }},
      {"window.is_visible", [](Window& w) { return Result<Json>(Json(w.is_visible())); }},
  };
  return queries;
}

// These values are logical while the window queries give physical ones, so a caller that combines
// them has to apply window.scale_factor.
const std::map<std::string_view, ViewQuery>& view_queries() {
  static const std::map<std::string_view, ViewQuery> queries = {
      {"webview.position",
       [](WebView& v) { return convert(v.position(), [](LogicalPosition p) { return position_json(p.x, p.y); }); }},
      {"webview.size",
       [](WebView& v) { return convert(v.size(), [](LogicalSize s) { return size_json(s.width, s.height); }); }},
  };
  return queries;
}

Result<Json> run(App& app, const Invocation& call) {
  const std::string& name = call.command;
  const Identity& identity = app.config().identity;
  if (name == "app.get_name") return Json(identity.product_name);
  if (name == "app.get_version") return Json(identity.version);
  if (name == "app.get_identifier") return Json(identity.identifier);
  if (name == "app.get_framework_version") return Json(std::string(framework_version));
  if (name == "window.list") {
    // Starting from an array makes the answer [] when there are no windows; a plain Json would be
    // null.
    Json labels = Json::array();
    for (Window* w : app.windows()) labels.push_back(w->label());
    return labels;
  }
  if (name == "webview.list") {
    Json labels = Json::array();
    for (WebView* v : app.webviews()) labels.push_back(v->label());
    return labels;
  }
  if (name == "window.start_drag") {
    // The window comes from the caller itself: a "label" argument is not read here, so a page
    // cannot drag another window by naming it.
    Window* window = app.window(call.caller.window_label);
    if (!window) return make_error(ErrorKind::window_not_found, "no window \"" + call.caller.window_label + "\"");
    // Only by a press in the calling view: a page never moves the window by a press that
    // the user made somewhere else.
    return answer(window->start_drag(call.caller.webview_label));
  }
  if (name == "webview.print") {
    // As with dragging, the view is the calling one, whatever label the arguments hold.
    WebView* view = app.webview(call.caller.webview_label);
    if (!view) return make_error(ErrorKind::webview_not_found, "no web view \"" + call.caller.webview_label + "\"");
    // A page prints its view only while the user sees it: a hidden page that prints in a
    // loop would stack dialogs over whatever the user is doing.
    if (!view->visible()) return make_error(ErrorKind::not_allowed, "a web view prints only while it is on show");
    return answer(view->print());
  }
  // The label is read only once the name has matched, so an unknown command with a bad label is
  // reported as not found, not as an invalid argument.
  if (auto it = window_queries().find(name); it != window_queries().end()) {
    Result<std::string> label = target_label(call, call.caller.window_label);
    if (!label) return label.error();
    Window* window = app.window(*label);
    if (!window) return make_error(ErrorKind::window_not_found, "no window \"" + *label + "\"");
    return it->second(*window);
  }
  // The fallback here is the caller's view label, not its window label as above.
  if (auto it = view_queries().find(name); it != view_queries().end()) {
    Result<std::string> label = target_label(call, call.caller.webview_label);
    if (!label) return label.error();
    WebView* view = app.webview(*label);
    if (!view) return make_error(ErrorKind::webview_not_found, "no web view \"" + *label + "\"");
    return it->second(*view);
  }
  // Granted, but nothing here offers it: it does nothing at all, and in particular reads
  // no file or path on a page's behalf.
  if (access_table(app.config().access).find(name))
    return make_error(ErrorKind::not_supported, name + " is not supported on this platform");
  return make_error(ErrorKind::not_found, "command " + name + " not found");
}

}  // namespace

// Only the dot counts, not whether the command exists: "window.nothing" is a builtin by this test,
// and run then answers it with an error.
bool is_builtin(std::string_view command) { return command.find('.') != std::string_view::npos; }

void run_builtin(App& app, Invocation& call) { call.respond(run(app, call)); }

}  // namespace weft
