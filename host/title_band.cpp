// Which presses in the title bar band move the window, as a native title bar decides:
// empty stretches of the band move it, the window's own buttons, the portal tabs and the
// action buttons do not. A pure function of the press and the window's size, so that every
// backend applies the same zones.
#include <algorithm>

#include "velmora/host.h"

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

}  // namespace velmora
