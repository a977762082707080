// A window's beacon (see weft::Beacon): a small drawing area in the window's overlay, over
// the window's own view, drawn with cairo a few times a second without the engine.
#pragma once

#include <gtk/gtk.h>

#include "owned.h"
#include "weft/app.h"

namespace weft::gtk {

class BeaconLight {
 public:
  // `overlay` holds the window's views; `toplevel` is the window, whose state says when the
  // light can be seen.
  BeaconLight(GtkWidget* overlay, GtkWidget* toplevel);
  ~BeaconLight();
  BeaconLight(const BeaconLight&) = delete;
  BeaconLight& operator=(const BeaconLight&) = delete;

  // Places and shows the light; `content_width` is the window's content width now, from
  // which a box kept from the right edge is measured.
  void show(const Beacon& beacon, int content_width);
  void hide();
  bool shown() const { return shown_; }
  GtkWidget* widget() const { return area_; }
  const Beacon& beacon() const { return beacon_; }
  // Where the overlay lays the light in a content `content_width` wide: the dot's box with
  // room for the ring around it.
  GdkRectangle placement(int content_width) const;
  // Whether it is moving now: shown, not still, and the window can be seen.
  bool breathing() const { return timer_.pending(); }

 private:
  // What one step of the breath looks like.
  struct Look {
    double scale = 1, ring = 0, ring_opacity = 0;
    bool operator==(const Look&) const = default;
  };
  Look look_at(gint64 now_us) const;
  // Whether two steps would look alike on screen (see beacon.cpp).
  bool looks_alike(const Look& a, const Look& b) const;
  // Draws one step of the light in the light's coordinates.
  void paint(cairo_t* cr, const Look& look) const;
  // The toolkit's frame draws the light.
  void draw(cairo_t* cr);
  // Keeps what the frame holds under the light; false when it cannot be seen from `cr`.
  bool keep_under(cairo_t* cr);
  // The step over what lies beneath, in one image.
  void compose(const Look& look);
  bool draw_step(const Look& look);
  bool moving() const;
  void follow_window();
  void arm();
  void tick();
  int margin() const;

  GtkWidget* overlay_;
  GtkWidget* toplevel_;
  GtkWidget* area_ = nullptr;
  Beacon beacon_;
  bool shown_ = false;
  int placed_width_ = 0;
  // The breath's phase counts from the first show, so that placing the light anew (a
  // resize, a wider pill) does not restart it.
  gint64 epoch_us_ = 0;
  // The step on screen.
  Look drawn_;
  // What the toolkit's frames drew under the light's box, in the window's pixels, and the
  // part of the box they have drawn since it was laid out at this size and scale; the
  // image a step is put together in.
  Unique<cairo_surface_t, cairo_surface_destroy> under_;
  Unique<cairo_region_t, cairo_region_destroy> known_;
  Unique<cairo_surface_t, cairo_surface_destroy> step_;
  int under_width_ = 0, under_height_ = 0, under_scale_ = 0;
  // The next step of the breath, while it breathes.
  Source timer_;
  bool minimised_ = false;
  bool covered_ = false;
  // The window's state and visibility, followed while the light lives.
  Connection state_handler_;
  Connection visibility_handler_;
};

}  // namespace weft::gtk
