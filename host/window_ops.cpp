// The window commands of the title bar: full screen and moving the window.
#include "velmora/commands.h"
#include "velmora/host.h"

namespace velmora {
namespace {

// The window manager finishes a full-screen change some time after it was asked for; the
// resize events lay the portals out as it goes, and these two passes catch a change that
// ends without one.
constexpr unsigned first_relayout_ms = 250;
constexpr unsigned second_relayout_ms = 500;

}  // namespace

bool is_fullscreen(weft::App& app) {
  weft::Window* window = app.window("main");
  return window && window->is_fullscreen();
}

void toggle_fullscreen(weft::App& app) {
  weft::Window* window = app.window("main");
  if (!window) return;
  (void)window->set_fullscreen(!window->is_fullscreen());
  // Timers on the main loop: the command answers at once and nothing waits on it.
  app.post(
      [&app] {
        resize_subviews(app);
        app.post([&app] { resize_subviews(app); }, second_relayout_ms);
      },
      first_relayout_ms);
}

void start_drag(weft::App& app) {
  weft::Window* window = app.window("main");
  if (!window) return;
  // Host commands are served to the window's own page only, so the press to move by is
  // one in the window's own view. A press that has already ended moves nothing; that is
  // no error for the page.
  if (weft::WebView* shell = window->main_view()) (void)window->start_drag(shell->label());
}

void enable_macos_fullscreen(weft::Window* window) {
  if (!window) return;
  window->set_drag_zones([](const weft::ContentPress& press) {
    return band_press_moves_window(press.x, press.y, press.width, press.height);
  });
}

}  // namespace velmora
