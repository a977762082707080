// The setup hook: runs once when the event loop is ready, before any other event. It adds
// the three portal views over the shell page and wires the window.
#include <algorithm>

#include "velmora/desktop.h"
#include "velmora/host.h"
#include "velmora/menus.h"
#include "velmora/navigation.h"
#include "velmora/portal_tools.h"
#include "velmora/scripts.h"
#include "weft/url.h"

namespace velmora {

PortalTable make_portal_table(const PortalOrigins& origins) {
  return {{
      {"delivery", "delivery_view", origins.delivery},
      {"admin", "admin_view", origins.admin},
      {"pay", "pay_view", origins.pay},
  }};
}

weft::Status setup(weft::App& app) {
  const PortalTable* table = app.state<PortalTable>();
  if (!table) return weft::make_error(weft::ErrorKind::failed, "the portal table is missing");
  const PortalTable& portals = *table;
  weft::Window* window = app.window("main");
  if (!window) return weft::make_error(weft::ErrorKind::window_not_found, "window \"main\" not found");

  double scale = window->scale_factor().value_or(1.0);
  if (scale <= 0) scale = 1.0;
  const weft::PhysicalSize inner = window->inner_size().value_or(weft::PhysicalSize{2880, 1840});

  for (const Portal& portal : portals) {
    if (!weft::parse_url(portal.origin))
      return weft::make_error(weft::ErrorKind::invalid_argument, "portal origin does not parse: " + portal.origin);
  }

  // The navigation policy compares host names on every navigation; they are read out of
  // the origins once.
  app.manage(std::make_shared<PortalHostNames>(portal_host_names(portals)));
  app.manage(std::make_shared<NavigationGuard>());

  const weft::LogicalSize size{inner.width / scale,
                               std::max(inner.height / scale - title_bar_height, min_portal_height)};
  const std::string& init = portal_init_script();
  for (const Portal& portal : portals) {
    weft::WebViewOptions options;
    options.label = std::string(portal.view_label);
    options.url = portal.origin;
    options.init_script = init;
    options.on_navigation = [&app, label = options.label](const weft::NavigationRequest& request) {
      return handle_portal_navigation(app, label, request);
    };
    options.resize_with_window = true;
    options.position = {0, title_bar_height};
    options.size = size;
    prepare_portal_view(app, portal, options);
    prepare_portal_tools(app, portal, options);
    if (auto added = window->add_child_view(std::move(options)); !added) return added.error();
  }

  for (std::string_view label : {"admin_view", "pay_view"})
    if (weft::WebView* view = app.webview(label)) (void)view->hide();
  if (weft::WebView* view = app.webview("delivery_view")) (void)view->show();
  restore_zooms(app);

  // The band behaves as a native title bar from here on, even before the shell page has
  // loaded.
  enable_macos_fullscreen(window);

  window->on_event([&app](const weft::WindowEvent& event) { on_main_window_event(app, event); });
  watch_views(app);
  tell_about_the_sandbox(app);

  // The application menu, then the tray, then the menu's handler: the tray's handler is
  // registered first.
  if (weft::Status installed = install_menus(app); !installed) return installed;
  restore_print_choices(app);
  return weft::Status::success();
}

}  // namespace velmora
