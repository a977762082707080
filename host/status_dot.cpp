// The clipboard pill's breathing dot as the window's light; see status_dot.h.
#include "velmora/status_dot.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "velmora/host.h"

namespace velmora {
namespace {

// The breath of `.pulsing-dot` in style.css: over two seconds the ring spreads 6 px out
// of the dot and fades from 0.7 to nothing while the dot swells from 0.95 to its full size
// (the first 70 %, in 14 steps), then the dot shrinks back (6 steps): ten steps a second.
constexpr double ring_width = 6;
constexpr double ring_opacity = 0.7;
constexpr double rest_scale = 0.95;
constexpr unsigned period_ms = 2000;
constexpr double spread_share = 0.7;
constexpr unsigned steps_per_second = 10;
// The dot is 7 px across; anything much larger is not the pill's dot.
constexpr double largest_dot = 16;

std::optional<double> number(const weft::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// "rgb(16, 185, 129)" or "rgba(16, 185, 129, 0.5)", as a computed style writes a colour.
std::optional<weft::Colour> css_colour(const std::string& text) {
  double r = 0, g = 0, b = 0, a = 1;
  int used = 0;
  bool read = false;
  if (text.rfind("rgba(", 0) == 0)
    read = std::sscanf(text.c_str(), "rgba(%lf, %lf, %lf, %lf)%n", &r, &g, &b, &a, &used) == 4;
  else if (text.rfind("rgb(", 0) == 0)
    read = std::sscanf(text.c_str(), "rgb(%lf, %lf, %lf)%n", &r, &g, &b, &used) == 3;
  if (!read || used != int(text.size())) return std::nullopt;
  for (double part : {r, g, b})
    if (!(part >= 0 && part <= 255)) return std::nullopt;
  if (!(a >= 0 && a <= 1)) return std::nullopt;
  return weft::Colour{r / 255, g / 255, b / 255, a};
}

}  // namespace

std::optional<weft::Beacon> status_dot_beacon(const weft::Json& dot) {
  if (!dot.is_object()) return std::nullopt;
  auto x = number(dot, "x"), y = number(dot, "y"), size = number(dot, "size");
  auto colour_text = dot.find("color");
  auto still = dot.find("still");
  if (!x || !y || !size || colour_text == dot.end() || !colour_text->is_string()) return std::nullopt;
  if (still != dot.end() && !still->is_boolean()) return std::nullopt;
  // The dot lies in the band, ring and all, and nowhere else.
  if (!(*size > 0 && *size <= largest_dot) || *x < 0 || *x > 100000 || *y - ring_width < 0 ||
      *y + *size + ring_width > title_bar_height)
    return std::nullopt;
  auto colour = css_colour(colour_text->get<std::string>());
  if (!colour) return std::nullopt;
  weft::Beacon beacon;
  beacon.x = *x;
  beacon.y = *y;
  beacon.size = *size;
  // The pill sits in the action group at the band's right end.
  beacon.from_right = true;
  beacon.colour = *colour;
  beacon.ring_width = ring_width;
  beacon.ring_opacity = ring_opacity;
  beacon.rest_scale = rest_scale;
  beacon.period_ms = period_ms;
  beacon.spread_share = spread_share;
  beacon.steps_per_second = steps_per_second;
  beacon.still = still != dot.end() && still->get<bool>();
  return beacon;
}

bool place_status_dot(weft::App& app, const weft::Json& dot) {
  weft::Window* window = app.window("main");
  if (!window) return false;
  auto beacon = status_dot_beacon(dot);
  if (!beacon) {
    window->hide_beacon();
    return false;
  }
  if (!window->show_beacon(*beacon)) {
    window->hide_beacon();
    return false;
  }
  return true;
}

}  // namespace velmora
