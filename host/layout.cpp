// Keeps the portal views under the title bar band: each starts 48 logical pixels below the
// top of the window's content, spans its full width and fills the rest of its height. The
// hidden views are laid out too, so that a switch only has to show and hide.
#include <algorithm>

#include "velmora/host.h"

namespace velmora {

void resize_subviews(weft::App& app) {
  weft::Window* window = app.window("main");
  if (!window) return;
  double scale = window->scale_factor().value_or(1.0);
  if (scale <= 0) scale = 1.0;
  auto inner = window->inner_size();
  if (!inner) return;
  const weft::LogicalSize size{inner->width / scale,
                               std::max(inner->height / scale - title_bar_height, min_portal_height)};
  for (std::string_view label : view_order) {
    weft::WebView* view = app.webview(label);
    if (!view) continue;
    // A failed size does not keep the position from being set.
    (void)view->set_size(size);
    (void)view->set_position({0, title_bar_height});
  }
}

void on_main_window_event(weft::App& app, const weft::WindowEvent& event) {
  switch (event.kind) {
    case weft::WindowEventKind::resized:
    case weft::WindowEventKind::scale_factor_changed:
      resize_subviews(app);
      break;
    default:
      // Close requests and everything else go on as the platform handles them.
      break;
  }
}

}  // namespace velmora
