/*
 * Runs the application: fills in its state before the backend takes over, passes menu events to
 * the registered handlers, and can run a task on a thread with a chosen stack size.
 */
#include <pthread.h>

#include "weft/access.h"
#include "weft/app.h"

namespace weft {

// The App lives in this frame, so references to it and to the setup hook are good only until
// backend.run returns.
Result<int> Builder::run(Backend& backend, AppConfig config) {
  App app(backend);
  for (auto& [type, value] : state_) app.state_[type] = std::move(value);
  state_.clear();
  app.handler_ = std::move(handler_);
  app.config_ = std::move(config);
  // The access rules are resolved with the application, before any page can call.
  (void)access_table(app.config_.access);
  SetupHook setup = std::move(setup_);
  return backend.run(app, app.config_, [&app, &setup]() -> Status {
    return setup ? setup(app) : Status::success();
  });
}

// The handler is taken off the tray before the backend sees it and joins the shared menu handlers
// only on success, so a failed tray leaves none behind.
Result<TrayPlacement> App::create_tray(TrayIcon tray) {
  MenuHandler handler = std::move(tray.on_menu_event);
  tray.on_menu_event = nullptr;
  Result<TrayPlacement> placed = backend_.create_tray(tray);
  if (placed && handler) on_menu_event(std::move(handler));
  return placed;
}

void App::menu_event(const std::string& id) {
  // A handler may register another; the event goes to those registered before it came.
  const std::size_t count = menu_handlers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Copied, because a handler that registers another may make the list move its elements while
    // this one runs.
    MenuHandler handler = menu_handlers_[i];
    handler(*this, id);
  }
}

bool asks_pages_first(EndRequest request) {
  switch (request) {
    case EndRequest::close_window:
    case EndRequest::quit:
    case EndRequest::session_end:
      return true;
    case EndRequest::terminate:
    case EndRequest::exit:
      break;
  }
  return false;
}

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return make_error(ErrorKind::failed, "cannot prepare a thread");
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) {
    // The task is passed by address, without a copy; the join below keeps it valid until the
    // thread has finished.
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          (*static_cast<const std::function<void()>*>(p))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&task));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error(ErrorKind::failed, "cannot start a thread: error " + std::to_string(rc));
  pthread_join(thread, nullptr);
  return Status::success();
}

}  // namespace weft
