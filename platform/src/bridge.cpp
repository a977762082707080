/*
 * Carries a page's call to a command and its answer back. The page script turns invoke into a
 * document event, the world script relays the text to the host, and dispatch_message checks the
 * document and the size, reads the command name, asks the access rules, and only then parses the
 * arguments and runs the command. The answer returns through the responder, and the relay's event
 * settles the page's promise by the call's number. Reader takes the strict first look at the text,
 * so no argument value is built for a call that is refused.
 */
#include "weft/bridge.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "weft/access.h"
#include "weft/builtins.h"
#include "weft/url.h"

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
      if (detail.length > LIMIT) { reject(new Error('the request is too large')); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new Custom('weft:request', { detail: detail }));
    });
  }
  // Navigates the top-level document to `url`, telling the host first that this document
  // asked for it. Only the top-level document (and frames of its origin) can reach this,
  // so the host knows that no frame of another site sent the navigation.
  const here = window.location;
  function navigate(url) {
    const text = String(url);
    if (text.length > LIMIT) return;
    dispatch(new Custom('weft:navigate', { detail: text }));
    here.href = text;
  }
  const freeze = Object.freeze;
  const define = function (name, value) {
    Object.defineProperty(window, name, { value: freeze(value), writable: false, configurable: false, enumerable: false });
  };
  define('__WEFT__', { invoke: invoke, core: freeze({ invoke: invoke }) });
  define('__WEFT_INTERNAL__', { invoke: invoke, navigate: navigate });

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

// The relay answers by number, so a request must begin like {"id":7, with at most 15 digits, which
// a JavaScript number holds exactly. The page script must therefore keep writing id first; text of
// another form is dropped without an answer. The origin is read here and travels beside the
// request text, not inside it.
constexpr std::string_view world_script = R"JS((function () {
  'use strict';
  const post = webkit.messageHandlers.weft.postMessage.bind(webkit.messageHandlers.weft);
  function answer(id, ok, valueOrError) {
    const reply = ok ? { id: id, ok: true, value: valueOrError === undefined ? null : valueOrError }
                     : { id: id, ok: false, error: String(valueOrError && valueOrError.message || valueOrError) };
    document.dispatchEvent(new CustomEvent('weft:response', { detail: JSON.stringify(reply) }));
  }
  // The request text goes to the host unread: parsing it here would only spend this
  // page's time on whatever depth the page chose, and the host reads it strictly anyway.
  // The bridge writes the call's number first, which is all this needs of it.
  document.addEventListener('weft:request', function (event) {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const number = /^\{"id":(\d{1,15}),/.exec(detail);
    if (!number) return;
    const id = Number(number[1]);
    if (detail.length > LIMIT) { answer(id, false, 'the request is too large'); return; }
    // Half a surrogate pair has no UTF-8 form: the engine would cut the text there.
    if (/\p{Surrogate}/u.test(detail)) { answer(id, false, 'the request is not valid text'); return; }
    post([location.origin, detail])
      .then(function (value) { answer(id, true, value); },
            function (error) { answer(id, false, error); });
  });
  // A navigation the document announces before it makes it (the bridge's navigate): it
  // reaches the host before the navigation does, as both leave this process in order.
  document.addEventListener('weft:navigate', function (event) {
    const detail = event.detail;
    if (typeof detail !== 'string' || detail.length > LIMIT || /\p{Surrogate}/u.test(detail)) return;
    post([location.origin, detail, 'navigate']).catch(function () {});
  });
})();
)JS";

// Answers a call exactly once; a call that nobody answered is rejected, never left hanging.
class OnceResponder {
 public:
  explicit OnceResponder(Responder respond) : respond_(std::move(respond)) {}
  // Runs when the last copy of the reply is gone, so a handler that drops its copy without
  // answering still settles the call.
  ~OnceResponder() {
    if (respond_) respond_(make_error(ErrorKind::failed, "the command gave no answer"));
  }
  void operator()(Result<Json> result) {
    if (!respond_) return;
    // Emptied before the call, so that a second answer given from inside it, and the destructor
    // later, find nothing to call. The explicit null is needed because moving alone need not leave
    // the old responder empty.
    Responder r = std::move(respond_);
    respond_ = nullptr;
    r(std::move(result));
  }

 private:
  Responder respond_;
};

// The scripts with the request limit written in, so that the page, the relay and the host
// refuse the same requests.
std::string with_limit(std::string_view script) {
  std::string out(script);
  // Every occurrence of the word is replaced, in strings and comments too, so the scripts must not
  // use it for anything else. The search resumes after the inserted number.
  const std::string placeholder = "LIMIT", limit = std::to_string(max_request_bytes);
  for (std::size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + limit.size()))
    out.replace(at, placeholder.size(), limit);
  return out;
}

// A strict reader of one JSON text (RFC 8259, UTF-8 only) that builds nothing: it checks
// the grammar, decodes the strings it is asked for and notes how deeply values nest. It
// keeps one bit per open bracket and never recurses, so a page cannot make it run out of
// stack however deep its text nests.
class Reader {
 public:
  // The reader keeps a view, so the text must outlive it. Once a string, name or value has been
  // refused, the position is wherever reading stopped, and the text must be given up rather than
  // read further.
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t position() const { return at_; }
  bool at_end() const { return at_ == text_.size(); }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // A string; its decoded text goes to `out` when one is given.
  bool string(std::string* out) {
    // Decoded text is appended, so the output should start empty, and it may hold part of the
    // string when this fails.
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      // Copied a whole sequence at a time, so what reaches the output is valid UTF-8; a bad or cut
      // sequence fails the string.
      std::size_t length = sequence_length();
      if (length == 0) return false;
      if (out) out->append(text_.substr(at_, length));
      at_ += length;
    }
    return false;
  }

  // One value of any kind; `depth` is how deeply it nests (0 for a scalar, 1 for "[]").
  bool value(std::size_t& depth) {
    std::vector<bool> open;  // true for an object, false for a list
    depth = 0;
    // Each turn reads the start of one value. For {"a":[1]} the brace opens level 1 and its name
    // is read, the bracket opens level 2, the 1 is a scalar, and the inner loop then closes both,
    // giving depth 2.
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) return false;
      char c = text_[at_];
      if (c == '{' || c == '[') {
        ++at_;
        open.push_back(c == '{');
        depth = std::max(depth, open.size());
        skip_space();
        // An empty list or object is complete at once and goes on to the closing loop as a scalar
        // does. A closing bracket is accepted only here, right after the opening one, or after a
        // value, so "[1,]" fails: after the comma a value must follow.
        if (take(c == '{' ? '}' : ']')) {
          open.pop_back();
        } else {
          if (c == '{' && !member_name()) return false;
          continue;  // the first member's or item's value
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close what it ends, or go on to the next item of the innermost open one.
      for (;;) {
        // Returns before skipping space, so the position is just past the value and decode_request
        // can cut the arguments out exactly.
        if (open.empty()) return true;
        skip_space();
        if (take(',')) {
          if (open.back()) {
            skip_space();
            if (!member_name()) return false;
          }
          break;
        }
        if (!take(open.back() ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  // A member's name and the colon after it.
  bool member_name(std::string* name = nullptr) {
    if (!string(name)) return false;
    skip_space();
    return take(':');
  }

 private:
  bool scalar() {
    char c = text_[at_];
    if (c == '"') return string(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the word's own length is compared: "nullx" leaves the x, which the caller then
      // refuses because a comma or a closing bracket must follow.
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool digits() {
    std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    take('-');
    // In "01" the zero is a whole number; the 1 is left over and the caller refuses it.
    if (take('0')) {
      // no further digits after a leading zero
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (text_.size() - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') code |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= std::uint32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // A backslash escape. A "\u" escape of half a surrogate pair must be followed by the
  // other half: a lone one is not text, and a page's invalid UTF-16 ends up here.
  bool escape(std::string* out) {
    ++at_;  // the backslash
    if (at_ >= text_.size()) return false;
    char c = text_[at_++];
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (plain) {
      if (out) out->push_back(plain);
      return true;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, code);
    return true;
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate, which escape has made sure of.
  // 0xE9 becomes the bytes C3 A9, and 0x1F600 becomes F0 9F 98 80.
  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(char(code));
    } else if (code < 0x800) {
      out.push_back(char(0xC0 | (code >> 6)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(char(0xE0 | (code >> 12)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (code >> 18)));
      out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    }
  }

  // The length of the well-formed UTF-8 sequence at the current position, or 0.
  std::size_t sequence_length() const {
    // Past the end this gives 0x100, which lies above every range tested, so a sequence cut off by
    // the end of the text fails like a wrong byte.
    auto byte = [&](std::size_t i) -> unsigned {
      return at_ + i < text_.size() ? static_cast<unsigned char>(text_[at_ + i]) : 0x100;
    };
    auto tail = [](unsigned b, unsigned low = 0x80, unsigned high = 0xBF) { return b >= low && b <= high; };
    unsigned b0 = byte(0);
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) return tail(byte(1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      // After E0 a second byte under A0 would be an overlong form, and after ED one over 9F would
      // encode a surrogate.
      unsigned low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
      return tail(byte(1), low, high) && tail(byte(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      // After F0 a second byte under 90 would be an overlong form, and after F4 one over 8F would
      // pass U+10FFFF, the last code point.
      unsigned low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
      return tail(byte(1), low, high) && tail(byte(2)) && tail(byte(3)) ? 4 : 0;
    }
    return 0;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

Error malformed(std::string what) { return make_error(ErrorKind::invalid_argument, "malformed request: " + what); }

}  // namespace

std::string_view bridge_page_script() {
  // Filled in once, on first use; the view returned points into the static string and stays good
  // for the rest of the program.
  static const std::string script = with_limit(page_script);
  return script;
}

std::string_view bridge_world_script() {
  static const std::string script = with_limit(world_script);
  return script;
}

// For {"id":7,"cmd":"app.get_name","args":{"a":1}} the command is app.get_name, the arguments are
// the unparsed text {"a":1} and their depth is 1. Members may come in any order, each at most
// once; only the command name is required.
Result<Request> decode_request(std::string_view text) {
  Reader reader(text);
  Request request;
  bool has_command = false, has_args = false, has_id = false;
  reader.skip_space();
  if (!reader.take('{')) return malformed("not an object");
  reader.skip_space();
  if (!reader.take('}')) {
    for (;;) {
      std::string name;
      reader.skip_space();
      if (!reader.member_name(&name)) return malformed("not an object");
      reader.skip_space();
      if (name == "cmd") {
        // Reader::string appends, so without this check a second name would be joined to the
        // first.
        if (has_command) return malformed("two command names");
        has_command = true;
        if (!reader.string(&request.command)) return malformed("the command name must be a string");
      } else if (name == "id") {
        // The call's number, for the relay; the host has no use for it.
        std::size_t depth = 0;
        if (has_id) return malformed("two call numbers");
        has_id = true;
        if (!reader.value(depth) || depth != 0) return malformed("the call number must be a plain value");
      } else if (name == "args") {
        if (has_args) return malformed("two sets of arguments");
        has_args = true;
        std::size_t start = reader.position();
        if (!reader.value(request.args_depth)) return malformed("not JSON");
        request.args = text.substr(start, reader.position() - start);
      } else {
        return malformed("unknown member");
      }
      reader.skip_space();
      if (reader.take(',')) continue;
      if (reader.take('}')) break;
      return malformed("not JSON");
    }
  }
  reader.skip_space();
  if (!reader.at_end()) return malformed("text after the request");
  if (!has_command) return malformed("no command name");
  return request;
}

Result<Json> decode_arguments(const Request& request) {
  // Checked before parsing, so a value nested beyond the limit is never built; a depth equal to
  // the limit passes.
  if (request.args_depth > max_argument_depth)
    return make_error(ErrorKind::invalid_argument, "the arguments are nested too deeply");
  if (request.args.empty()) return Json::object();
  Json args = Json::parse(request.args, nullptr, false);
  if (args.is_discarded()) return make_error(ErrorKind::invalid_argument, "the arguments are not valid JSON");
  // Null counts as no arguments, just like a missing member, so a successful result is an object
  // in every case.
  if (args.is_null()) return Json::object();
  if (!args.is_object()) return make_error(ErrorKind::invalid_argument, "the arguments must be an object");
  return args;
}

// Local means the main view of a known window, showing an address under the asset origin; another
// view in the same window is not local whatever it shows.
bool is_local_page(App& app, const Caller& caller) {
  Window* window = app.window(caller.window_label);
  if (!window || !window->main_view() || window->main_view()->label() != caller.webview_label) return false;
  // The slash ends the host: without it, an address whose host merely begins with the same text
  // would match.
  std::string prefix = std::string(asset_origin) + "/";
  return caller.url.compare(0, prefix.size(), prefix) == 0;
}

std::string document_origin_of(std::string_view url) {
  std::optional<Url> parsed = parse_url(url);
  if (!parsed) return "null";
  std::string origin = parsed->origin();
  // The engine gives a document of the application's own scheme the origin
  // "scheme://host", where the URL standard's origin of such an address is opaque.
  if (origin == "null" && parsed->host && !parsed->host->empty()) origin = parsed->scheme + "://" + parsed->host_and_port();
  return origin;
}

void dispatch_message(App& app, std::string_view text, Caller caller, Responder respond) {
  // All copies of the reply share one responder, so whichever answers first wins and later answers
  // are ignored.
  auto once = std::make_shared<OnceResponder>(std::move(respond));
  Responder reply = [once](Result<Json> result) { (*once)(std::move(result)); };

  if (!caller.document_origin.empty() && caller.document_origin != document_origin_of(caller.url))
    return reply(make_error(ErrorKind::not_allowed, "the call came from a document the view no longer shows"));

  // Only the request's shape and its command name are read before the access rules decide.
  if (text.size() > max_request_bytes) return reply(malformed("too large"));
  Result<Request> request = decode_request(text);
  if (!request) return reply(request.error());
  const std::string& command = request->command;
  if (!is_allowed(app, command, caller))
    return reply(make_error(ErrorKind::not_allowed, "command " + command + " is not allowed for this page"));

  Result<Json> args = decode_arguments(*request);
  if (!args) return reply(args.error());
  Invocation invocation{command, std::move(*args), std::move(caller), reply};
  if (is_builtin(command)) return run_builtin(app, invocation);
  const CommandHandler& handler = app.command_handler();
  // A handler returns false for a command it does not know, and the error below answers for it.
  // One that returns true may answer later through a kept copy of the reply.
  if (!handler || !handler(app, invocation))
    reply(make_error(ErrorKind::not_found, "command " + command + " not found"));
}

}  // namespace weft
