#include "weft/bridge.h"

#include <memory>

#include "weft/access.h"
#include "weft/builtins.h"

namespace weft {
namespace {

// Kept short and dependency-free: it runs before every document's own scripts.
constexpr std::string_view page_script = R"JS((function () {
  'use strict';
  if (window.__WEFT__) return;
  const pending = new Map();
  let next = 1;
  const dispatch = document.dispatchEvent.bind(document);
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  document.addEventListener('weft:response', function (event) {
    let reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(new Error(reply.error));
  });
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string') { reject(new Error('a command name must be a string')); return; }
      const id = next++;
      let detail;
      try { detail = stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args }); }
      catch (e) { reject(new Error('the arguments cannot be sent: ' + e.message)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new Custom('weft:request', { detail: detail }));
    });
  }
  const freeze = Object.freeze;
  const define = function (name, value) {
    Object.defineProperty(window, name, { value: freeze(value), writable: false, configurable: false, enumerable: false });
  };
  define('__WEFT__', { invoke: invoke, core: freeze({ invoke: invoke }) });
  define('__WEFT_INTERNAL__', { invoke: invoke });

  // Elements marked with data-weft-drag move the window when pressed with the primary
  // button, except on the controls inside them.
  const interactive = 'button, a[href], input, select, textarea, label, summary, [contenteditable=""], [contenteditable="true"], [role="button"], [role="tab"], [role="link"]';
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || event.detail > 1) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const handle = target.closest('[data-weft-drag]');
    if (!handle) return;
    const control = target.closest(interactive);
    if (control && handle.contains(control)) return;
    invoke('window.start_drag').catch(function () {});
  }, true);
})();
)JS";

constexpr std::string_view world_script = R"JS((function () {
  'use strict';
  const post = webkit.messageHandlers.weft.postMessage.bind(webkit.messageHandlers.weft);
  function answer(id, ok, valueOrError) {
    const reply = ok ? { id: id, ok: true, value: valueOrError === undefined ? null : valueOrError }
                     : { id: id, ok: false, error: String(valueOrError && valueOrError.message || valueOrError) };
    document.dispatchEvent(new CustomEvent('weft:response', { detail: JSON.stringify(reply) }));
  }
  document.addEventListener('weft:request', function (event) {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (!request || typeof request.id !== 'number') return;
    post({ cmd: request.cmd, args: request.args })
      .then(function (value) { answer(request.id, true, value); },
            function (error) { answer(request.id, false, error); });
  });
})();
)JS";

// Answers a call exactly once; a call that nobody answered is rejected, never left hanging.
class OnceResponder {
 public:
  explicit OnceResponder(Responder respond) : respond_(std::move(respond)) {}
  ~OnceResponder() {
    if (respond_) respond_(make_error(ErrorKind::failed, "the command gave no answer"));
  }
  void operator()(Result<Json> result) {
    if (!respond_) return;
    Responder r = std::move(respond_);
    respond_ = nullptr;
    r(std::move(result));
  }

 private:
  Responder respond_;
};

}  // namespace

std::string_view bridge_page_script() { return page_script; }
std::string_view bridge_world_script() { return world_script; }

bool is_local_page(App& app, const Caller& caller) {
  Window* window = app.window(caller.window_label);
  if (!window || !window->main_view() || window->main_view()->label() != caller.webview_label) return false;
  std::string prefix = std::string(asset_origin) + "/";
  return caller.url.compare(0, prefix.size(), prefix) == 0;
}

void dispatch_message(App& app, const Json& message, Caller caller, Responder respond) {
  auto once = std::make_shared<OnceResponder>(std::move(respond));
  Responder reply = [once](Result<Json> result) { (*once)(std::move(result)); };

  // A request is an object with a command name and, optionally, an object of arguments.
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return reply(make_error(ErrorKind::invalid_argument, "malformed request: no command name"));
  Json args = message.value("args", Json::object());
  if (args.is_null()) args = Json::object();
  if (!args.is_object())
    return reply(make_error(ErrorKind::invalid_argument, "malformed request: the arguments must be an object"));
  std::string command = message["cmd"].get<std::string>();

  if (!is_allowed(app, command, caller))
    return reply(make_error(ErrorKind::not_allowed, "command " + command + " is not allowed for this page"));

  Invocation invocation{command, std::move(args), std::move(caller), reply};
  if (is_builtin(command)) return run_builtin(app, invocation);
  const CommandHandler& handler = app.command_handler();
  if (!handler || !handler(app, invocation))
    reply(make_error(ErrorKind::not_found, "command " + command + " not found"));
}

}  // namespace weft
