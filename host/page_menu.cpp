// A portal page's own tools: the items of its context menu that the host carries out, its
// find bar, and the hooks a portal view is created with for them and for its zoom.
#include "velmora/commands.h"
#include "velmora/desktop.h"
#include "velmora/navigation.h"
#include "velmora/portal_tools.h"
#include "weft/url.h"

namespace velmora {
namespace {

constexpr std::string_view search_prefix = "https://www.google.com/search?q=";

weft::WebView* portal_on_show(weft::App& app) {
  const ActivePortal* active = app.state<ActivePortal>();
  return app.webview(resolve_view(active ? active->get() : "delivery"));
}

}  // namespace

std::string web_search_address(std::string_view text) {
  // White space at the ends says nothing; a selection of a whole page is cut to a query's size.
  const std::string_view space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(space) - first + 1);
  std::string cut = text.size() > max_search_bytes ? cut_utf8(text, max_search_bytes) : std::string(text);
  // cut_utf8 marks the cut with an ellipsis, which a query does not need.
  if (text.size() > max_search_bytes) cut.resize(cut.size() - std::string_view("\u2026").size());
  return std::string(search_prefix) + weft::form_encode(cut);
}

void on_page_menu(weft::App& app, const std::string& key, const weft::PageMenuRequest& request) {
  switch (request.choice) {
    case weft::PageMenuChoice::reload:
      return reload_portal(app, key);
    case weft::PageMenuChoice::print:
      return print_portal(app, key);
    case weft::PageMenuChoice::open_link_in_browser:
      // The page chose the link: only what open_url hands on (web, mail and telephone
      // addresses) reaches the browser.
      return open_url(app, request.link);
    case weft::PageMenuChoice::search_web:
      if (std::string address = web_search_address(request.text); !address.empty()) open_url(app, address);
      return;
  }
}

void find_in_portal(weft::App& app) {
  if (weft::WebView* view = portal_on_show(app)) (void)view->open_find_bar();
}

void find_again_in_portal(weft::App& app, weft::FindDirection direction) {
  if (weft::WebView* view = portal_on_show(app)) (void)view->find_again(direction);
}

void prepare_portal_tools(weft::App& app, const Portal& portal, weft::WebViewOptions& options) {
  const std::string key(portal.key);
  options.find_bar = true;
  options.on_zoom_gesture = [&app, key](int steps) { zoom_portal(app, key, steps); };
  options.on_page_menu = [&app, key](const weft::PageMenuRequest& request) { on_page_menu(app, key, request); };
  // A print that failed says so over its portal: one sent without the dialog has no other
  // place the cashier would see it.
  options.on_print_failed = [&app, key, label = std::string(portal.view_label)](const std::string& why) {
    if (weft::WebView* view = app.webview(label)) (void)view->show_notice(print_failed_notice(portal_display_name(key), why));
  };
}

}  // namespace velmora
