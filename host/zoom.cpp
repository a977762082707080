// Each portal's zoom: stepped as a browser steps it, remembered per portal, shown beside its
// tab while it is not 100 %. The title bar page is never zoomed.
#include <algorithm>
#include <cmath>

#include "velmora/commands.h"
#include "velmora/portal_tools.h"
#include "velmora/scripts.h"

namespace velmora {
namespace {

// Levels closer than this are the same step: 0.67 and two thirds.
constexpr double same_level = 0.005;

std::size_t nearest_step(double level) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < zoom_levels.size(); ++i)
    if (std::abs(zoom_levels[i] - level) < std::abs(zoom_levels[best] - level)) best = i;
  return best;
}

// The portal key for `key` as reload and print take it: the one on show for the empty key.
std::string resolved_key(weft::App& app, const std::string& key) {
  std::string given = key;
  if (given.empty()) {
    const ActivePortal* active = app.state<ActivePortal>();
    given = active ? active->get() : "delivery";
  }
  return std::string(portal_key_of(resolve_view(given)));
}

void show_zoom(weft::App& app, const std::string& key, double level) {
  if (weft::WebView* shell = shell_view(app)) (void)shell->evaluate(portal_zoom_script(key, zoom_label(level)));
}

}  // namespace

double zoom_step(double level, int steps) {
  if (!(level > 0) || !std::isfinite(level)) level = 1;
  const long last = long(zoom_levels.size()) - 1;
  if (steps == 0) return zoom_levels[nearest_step(level)];
  long i = 0;
  if (steps > 0) {
    // The first step up is the smallest level above this one, whether or not it is a step.
    i = last;
    for (long k = last; k >= 0; --k)
      if (zoom_levels[std::size_t(k)] > level + same_level) i = k;
    i += steps - 1;
  } else {
    i = 0;
    for (long k = 0; k <= last; ++k)
      if (zoom_levels[std::size_t(k)] < level - same_level) i = k;
    i += steps + 1;
  }
  return zoom_levels[std::size_t(std::clamp(i, 0L, last))];
}

std::optional<double> zoom_from_setting(const weft::Json& saved) {
  if (!saved.is_number()) return std::nullopt;
  double level = saved.get<double>();
  if (!std::isfinite(level) || level < zoom_levels.front() - same_level || level > zoom_levels.back() + same_level)
    return std::nullopt;
  return zoom_levels[nearest_step(level)];
}

std::string zoom_label(double level) {
  long percent = std::lround(level * 100);
  if (percent == 100) return {};
  return std::to_string(percent) + " %";
}

std::string zoom_setting(std::string_view key) { return "zoom." + std::string(key); }

void set_portal_zoom(weft::App& app, const std::string& key, double level) {
  const std::string portal = resolved_key(app, key);
  weft::WebView* view = app.webview(resolve_view(portal));
  if (!view || !view->set_zoom(level)) return;
  // 100 % is what a portal has without a setting.
  (void)app.set_setting(zoom_setting(portal), std::abs(level - 1) < same_level ? weft::Json() : weft::Json(level));
  show_zoom(app, portal, level);
  // The band shows the zoom on the portal's tab: the next start's band is not the one in
  // the kept picture any more.
  if (weft::Window* window = app.window("main")) window->forget_band_picture();
}

void zoom_portal(weft::App& app, const std::string& key, int steps) {
  const std::string portal = resolved_key(app, key);
  weft::WebView* view = app.webview(resolve_view(portal));
  if (!view) return;
  double level = zoom_step(view->zoom(), steps);
  if (std::abs(level - view->zoom()) < same_level) return;
  set_portal_zoom(app, portal, level);
}

void restore_zooms(weft::App& app) {
  for (const Portal& portal : portal_table(app)) {
    std::optional<weft::Json> saved = app.setting(zoom_setting(portal.key));
    std::optional<double> level = saved ? zoom_from_setting(*saved) : std::nullopt;
    if (!level || std::abs(*level - 1) < same_level) continue;
    if (weft::WebView* view = app.webview(portal.view_label)) (void)view->set_zoom(*level);
  }
}

}  // namespace velmora
