// Owning holders for the GLib side of the backend: object references, signal connections,
// main-loop sources and the callbacks they carry. Each frees what it holds when it goes, so
// the backend's classes keep these as members instead of pairing ref with unref, connect
// with disconnect, and add with remove by hand.
//
// GLib and GIO only (no GTK or WebKit header), so the unit tier can check them under the sanitizers.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <functional>
#include <memory>
#include <utility>

namespace weft::gtk {

// ---- references

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// One reference to a GObject of type T (WebKitWebView, GtkPrintSettings...).
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// Takes over a reference the caller already owns: a constructor's result or what a
// "transfer full" getter returns.
template <class T>
Ref<T> adopt(T* object) {
  return Ref<T>(object);
}
// Takes a reference of our own to an object we were only lent.
template <class T>
Ref<T> retain(T* object) {
  if (object) g_object_ref(object);
  return Ref<T>(object);
}
// Takes a widget's floating reference, so that the widget lives as long as we hold it and
// not only while a container does.
template <class T>
Ref<T> sink(T* object) {
  if (object) g_object_ref_sink(object);
  return Ref<T>(object);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
// Memory GLib handed over with "transfer full" (a string, an array).
template <class T = char>
using Owned = std::unique_ptr<T, GFreeDeleter>;

struct ErrorDeleter {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// A value of a type with a free function of its own rather than a GObject reference: a
// boxed type's unref (WebKitUserScript, WebKitScriptMessageReply), g_key_file_free...
//   Unique<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(...));
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* value) const {
    if (value) Free(value);
  }
};
template <class T, auto Free>
using Unique = std::unique_ptr<T, FreeWith<Free>>;

// ---- callbacks

// The C entry point for a callback of signature R(Args...) whose user data is a
// heap-held std::function that GLib frees with the connection or source.
template <class Signature>
struct Callback;
template <class R, class... Args>
struct Callback<R(Args...)> {
  using Function = std::function<R(Args...)>;
  static R call(Args... args, gpointer data) { return (*static_cast<Function*>(data))(args...); }
  static void free_closure(gpointer data, GClosure*) { delete static_cast<Function*>(data); }
  static void free(gpointer data) { delete static_cast<Function*>(data); }
};

// ---- signal connections

// One handler connected to one object's signal, disconnected when this goes. The object may
// go first (a widget destroyed with its window): the holder then has nothing left to do.
class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, gulong handler) : instance_(G_OBJECT(instance)), handler_(handler) { watch(); }
  Connection(Connection&& other) noexcept { take(other); }
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { disconnect(); }

  void disconnect() {
    if (!instance_) return;
    g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    if (g_signal_handler_is_connected(instance_, handler_)) g_signal_handler_disconnect(instance_, handler_);
    instance_ = nullptr;
    handler_ = 0;
  }
  bool connected() const { return instance_ && g_signal_handler_is_connected(instance_, handler_); }
  // Holds the handler back while a change of our own would call it.
  void block() const {
    if (instance_) g_signal_handler_block(instance_, handler_);
  }
  void unblock() const {
    if (instance_) g_signal_handler_unblock(instance_, handler_);
  }

 private:
  void watch() {
    if (instance_) g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  void take(Connection& other) {
    instance_ = other.instance_;
    handler_ = other.handler_;
    if (instance_) {
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&other.instance_));
      watch();
    }
    other.instance_ = nullptr;
    other.handler_ = 0;
  }

  GObject* instance_ = nullptr;
  gulong handler_ = 0;
};

// Connects `handler`, a callable of the signal's own signature without the trailing user
// data, for example
//   on<void(WebKitWebView*, WebKitLoadEvent)>(view, "load-changed", [this](auto*, auto event) {...})
// The callable (and whatever it captured) lives as long as the connection.
template <class Signature, class F>
[[nodiscard]] Connection on(gpointer instance, const char* signal, F&& handler, bool after = false) {
  using C = Callback<Signature>;
  auto* function = new typename C::Function(std::forward<F>(handler));
  const gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&C::call), function,
                                          &C::free_closure, after ? G_CONNECT_AFTER : GConnectFlags(0));
  return Connection(instance, id);
}

// g_signal_connect for a plain function or a capture-less lambda (given with a leading +),
// without the macro's trouble with commas. For handlers that live as long as the object and
// need no state of ours; anything else holds a Connection.
template <class Fn>
gulong connect(gpointer instance, const char* signal, Fn* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr, GConnectFlags(0));
}

// ---- asynchronous calls

// The callback and user data for a GIO-style asynchronous call (one whose answer comes to a
// GAsyncReadyCallback), carrying `done` as a typed callable instead of a pointer passed by
// hand. GIO calls the callback exactly once, also for a cancelled call, and the callable is
// freed after it has run. For example
//   auto [callback, data] = when_done([label](GObject* source, GAsyncResult* result) {...});
//   webkit_web_view_evaluate_javascript(view, ..., callback, data);
struct AsyncDone {
  GAsyncReadyCallback callback;
  gpointer data;
};
template <class F>
[[nodiscard]] AsyncDone when_done(F&& done) {
  using Function = std::function<void(GObject*, GAsyncResult*)>;
  auto* function = new Function(std::forward<F>(done));
  auto call = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Function> owned(static_cast<Function*>(data));
    (*owned)(source, result);
  };
  return {+call, function};
}

// ---- main-loop sources

// A timer or idle callback on the main context, removed when this goes. One that has run
// its course (a one-shot that fired) is simply let go.
class Source {
 public:
  Source() = default;
  explicit Source(GSource* source) : source_(source) {}
  Source(Source&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  Source& operator=(Source&& other) noexcept {
    if (this != &other) {
      cancel();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { cancel(); }

  void cancel() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  // True while it is still to run (again).
  bool pending() const { return source_ && !g_source_is_destroyed(source_); }
  explicit operator bool() const { return pending(); }

 private:
  GSource* source_ = nullptr;
};

namespace detail {
inline Source attach(GSource* source, std::function<gboolean()>* function, int priority) {
  using C = Callback<gboolean()>;
  g_source_set_priority(source, priority);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&C::call), function, &C::free);
  g_source_attach(source, nullptr);
  return Source(source);
}
inline GSource* timer(unsigned ms) {
  // Whole seconds let GLib wake for several timers at once.
  return ms >= 1000 && ms % 1000 == 0 ? g_timeout_source_new_seconds(ms / 1000) : g_timeout_source_new(ms);
}
}  // namespace detail

// Calls `tick` every `ms` milliseconds for as long as it returns true and the Source lives.
[[nodiscard]] inline Source every(unsigned ms, std::function<bool()> tick, int priority = G_PRIORITY_DEFAULT) {
  auto* function = new std::function<gboolean()>([tick = std::move(tick)] { return gboolean(tick()); });
  return detail::attach(detail::timer(ms), function, priority);
}
// Calls `task` once, `ms` milliseconds from now (0: when the loop is next idle at
// `priority`), unless the Source goes first.
[[nodiscard]] inline Source after(unsigned ms, std::function<void()> task, int priority = G_PRIORITY_DEFAULT) {
  auto* function = new std::function<gboolean()>([task = std::move(task)] {
    task();
    return G_SOURCE_REMOVE;
  });
  GSource* source = ms == 0 ? g_idle_source_new() : detail::timer(ms);
  return detail::attach(source, function, priority);
}

}  // namespace weft::gtk
