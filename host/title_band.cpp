// Which presses in the title bar band move the window, as a native title bar decides:
// empty stretches of the band move it, the window's own buttons, the portal tabs and the
// action buttons do not. A pure function of the press and the window's size, so that every
// backend applies the same zones.
#include <algorithm>
#include <iostream>
#include <memory>

#include "velmora/host.h"
#include "velmora/portal_tools.h"

namespace velmora {

bool band_press_moves_window(double x, double y, double width, double height) {
  // Outside the content (the window's frame and its resize borders) or below the band. The
  // band is the rows 0 to title_bar_height - 1: the row at title_bar_height is the portal
  // view's top row, and a press there is the page's.
  if (x < 0 || y < 0 || x > width || y > height || y >= title_bar_height) return false;
  const double centre = width / 2;
  // The gap right of the tabs reaches to the action buttons, and stays usable when a
  // narrow window brings the buttons under the tabs.
  const bool right_gap = x > centre + tab_control_half_width &&
                         x < std::max(width - action_group_width, centre + tab_control_half_width + least_right_gap);
  const bool right_edge = x > width - right_edge_strip;
  if (x < traffic_light_zone) return right_gap || right_edge;
  return right_gap || x < centre - tab_control_half_width || right_edge;
}

bool band_as_at_start(const BandLook& look) {
  return look.active_portal == "delivery" && !look.marks && !look.order_may_be_offered && !look.fullscreen &&
         look.own_title;
}

bool may_offer_order(std::string_view text) {
  int run = 0;
  for (char c : text) {
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run >= 10) return true;
  }
  return false;
}

namespace {

// What the run knows of the band's picture.
struct BandPictureBook {
  bool asked = false;
  bool order_may_be_offered = false;
};

BandPictureBook& band_book(weft::App& app) {
  if (!app.state<BandPictureBook>()) app.manage(std::make_shared<BandPictureBook>());
  return *app.state<BandPictureBook>();
}

// After its first load the page asks where the breathing dot lies and empties the dot's
// box once the window draws it: a round trip and a frame, well within this.
constexpr unsigned band_settle_ms = 1500;

}  // namespace

void clipboard_read_for_band(weft::App& app, std::string_view text) {
  if (may_offer_order(text)) band_book(app).order_may_be_offered = true;
}

void picture_band_once_settled(weft::App& app) {
  BandPictureBook& book = band_book(app);
  if (book.asked) return;
  book.asked = true;
  app.post([&app] {
    weft::Window* window = app.window("main");
    if (!window) return;
    BandLook look;
    const ActivePortal* active = app.state<ActivePortal>();
    look.active_portal = active ? active->get() : "delivery";
    if (const PortalMarks* marks = app.state<PortalMarks>()) look.marks = waiting_total(*marks) > 0;
    look.order_may_be_offered = band_book(app).order_may_be_offered;
    look.fullscreen = window->is_fullscreen();
    look.own_title = app.config().windows.empty() || window->title() == app.config().windows.front().title;
    if (!band_as_at_start(look)) return;
    if (weft::Status kept = window->keep_band_picture(); !kept)
      std::cerr << "velmora: no picture of the title bar kept for the next start: " << kept.error().message << "\n";
  }, band_settle_ms);
}

}  // namespace velmora
