// The clipboard pill's breathing dot, drawn by the window over the title bar page where it
// can: the page would otherwise redraw itself ten times a second all day long.
#pragma once

#include <optional>

#include "weft/app.h"
#include "weft/json.h"

namespace velmora {

// The window's light for the dot the title bar page reports: its box ("x", "y", "size",
// in the page's pixels), its colour ("color", as the page's computed style writes it:
// "rgb(16, 185, 129)" or with an alpha) and whether it stands still ("still": the user
// asked for less motion). The breath is the style sheet's (`pulse` in style.css). Nothing
// for a report that is not such a dot, or whose box leaves the title bar band.
std::optional<weft::Beacon> status_dot_beacon(const weft::Json& dot);

// The host command `place_status_dot`: shows the window's light for the reported dot, or
// hides it for null. True when the window draws the dot: the page then keeps its box
// empty; false, and the page draws it itself, otherwise.
bool place_status_dot(weft::App& app, const weft::Json& dot);

}  // namespace velmora
