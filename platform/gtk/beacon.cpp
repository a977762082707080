// A window's beacon, drawn with cairo in a small area of the window's overlay. The page
// beneath keeps the dot's box empty; each step of the breath repaints the few pixels of
// this area (and the view's picture under them, which the engine has already drawn), so
// the light costs the window a little drawing and the engine nothing.
#include "beacon.h"

#include <algorithm>
#include <cmath>

#include "gtk_internal.h"

namespace weft::gtk {

BeaconLight::BeaconLight(GtkWidget* overlay, GtkWidget* toplevel) : overlay_(overlay), toplevel_(toplevel) {
  area_ = gtk_drawing_area_new();
  // Drawn into the overlay's own window for it, which lets presses through to the page:
  // a window of its own would keep them.
  gtk_widget_set_has_window(area_, FALSE);
  // The window shows its overlay's children when it first appears; the light shows only
  // once a page has placed it.
  gtk_widget_set_no_show_all(area_, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), area_);
  // A press on the light is a press on the page's control under it.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), area_, TRUE);
  connect(area_, "draw", +[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
            static_cast<BeaconLight*>(p)->draw(cr);
            return TRUE;
          },
          this);

  // Minimised or entirely covered, nobody sees it breathe.
  if (GdkWindow* window = gtk_widget_get_window(toplevel_)) {
    minimised_ = (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    gdk_window_set_events(window, GdkEventMask(gdk_window_get_events(window) | GDK_VISIBILITY_NOTIFY_MASK));
  } else {
    gtk_widget_add_events(toplevel_, GDK_VISIBILITY_NOTIFY_MASK);
  }
  state_handler_ = on<gboolean(GtkWidget*, GdkEventWindowState*)>(toplevel_, "window-state-event",
                                                                  [this](GtkWidget*, GdkEventWindowState* e) -> gboolean {
                                                                    minimised_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                                                                    follow_window();
                                                                    return FALSE;
                                                                  });
  visibility_handler_ = on<gboolean(GtkWidget*, GdkEventVisibility*)>(toplevel_, "visibility-notify-event",
                                                                      [this](GtkWidget*, GdkEventVisibility* e) -> gboolean {
                                                                        covered_ = e->state == GDK_VISIBILITY_FULLY_OBSCURED;
                                                                        follow_window();
                                                                        return FALSE;
                                                                      });
}

BeaconLight::~BeaconLight() {
  // The timer and the window's handlers go with their members, after the light's widget.
  gtk_widget_destroy(area_);
}

void BeaconLight::show(const Beacon& beacon, int content_width) {
  beacon_ = beacon;
  placed_width_ = content_width;
  if (!epoch_us_) epoch_us_ = g_get_monotonic_time();
  shown_ = true;
  gtk_widget_show(area_);
  // The overlay asks for the placement again.
  gtk_widget_queue_resize(area_);
  gtk_widget_queue_draw(area_);
  follow_window();
}

void BeaconLight::hide() {
  shown_ = false;
  gtk_widget_hide(area_);
  follow_window();
}

int BeaconLight::margin() const { return int(std::ceil(std::max(0.0, beacon_.ring_width))) + 1; }

GdkRectangle BeaconLight::placement(int content_width) const {
  double x = beacon_.x + (beacon_.from_right ? content_width - placed_width_ : 0);
  int m = margin();
  int left = int(std::floor(x)) - m, top = int(std::floor(beacon_.y)) - m;
  int right = int(std::ceil(x + beacon_.size)) + m, bottom = int(std::ceil(beacon_.y + beacon_.size)) + m;
  return GdkRectangle{left, top, std::max(1, right - left), std::max(1, bottom - top)};
}

BeaconLight::Look BeaconLight::look_at(gint64 now_us) const {
  if (beacon_.still || beacon_.period_ms == 0) return {};
  // Whole steps only, as the page's stepped animation moves.
  const gint64 step_ms = std::max<gint64>(1, 1000 / std::max(1u, beacon_.steps_per_second));
  const gint64 elapsed_ms = (now_us - epoch_us_) / 1000;
  const double t = double((elapsed_ms / step_ms * step_ms) % beacon_.period_ms) / beacon_.period_ms;
  const double share = std::clamp(beacon_.spread_share, 0.0, 1.0);
  Look look;
  if (t < share) {
    double q = t / share;
    look.scale = beacon_.rest_scale + (1 - beacon_.rest_scale) * q;
    look.ring = beacon_.ring_width * q;
    look.ring_opacity = beacon_.ring_opacity * (1 - q);
  } else {
    double q = share < 1 ? (t - share) / (1 - share) : 0;
    look.scale = 1 - (1 - beacon_.rest_scale) * q;
  }
  return look;
}

// Alike: the same ring, and the dot's edge less than a quarter of a pixel from where it was.
// Once the ring has faded, the dot shrinks back by less than a fifth of a pixel over the
// breath's last steps, a change nobody can see step by step; those steps cost no drawing,
// and the ten-a-second steps of the ring all draw.
bool BeaconLight::looks_alike(const Look& a, const Look& b) const {
  auto ringed = [](const Look& look) { return look.ring > 0 && look.ring_opacity > 0; };
  if (ringed(a) || ringed(b)) return a == b;
  return std::abs(a.scale - b.scale) * beacon_.size / 2 < 0.25;
}

void BeaconLight::draw(cairo_t* cr) {
  drawn_ = look_at(g_get_monotonic_time());
  GdkRectangle at = placement(gtk_widget_get_allocated_width(overlay_));
  const double x = beacon_.x + (beacon_.from_right ? gtk_widget_get_allocated_width(overlay_) - placed_width_ : 0);
  const double cx = x + beacon_.size / 2 - at.x, cy = beacon_.y + beacon_.size / 2 - at.y;
  const double radius = beacon_.size / 2;
  const Colour& c = beacon_.colour;
  // The ring lies outside the dot only, as a shadow spread around a round box does.
  if (drawn_.ring > 0 && drawn_.ring_opacity > 0) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_arc(cr, cx, cy, (radius + drawn_.ring) * drawn_.scale, 0, 2 * G_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius * drawn_.scale, 0, 2 * G_PI);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * drawn_.ring_opacity);
    cairo_fill(cr);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_arc(cr, cx, cy, radius * drawn_.scale, 0, 2 * G_PI);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_fill(cr);
}

bool BeaconLight::moving() const { return shown_ && !beacon_.still && !minimised_ && !covered_; }

void BeaconLight::follow_window() {
  if (moving() && !timer_) {
    // Seen again: the breath goes on from where the clock says it is.
    gtk_widget_queue_draw(area_);
    arm();
  } else if (!moving() && timer_) {
    timer_.cancel();
  }
}

// The next tick falls on the next step of the breath.
void BeaconLight::arm() {
  const gint64 step_us = 1000000 / std::max(1u, beacon_.steps_per_second);
  const gint64 elapsed = g_get_monotonic_time() - epoch_us_;
  const gint64 wait_us = (elapsed / step_us + 1) * step_us - elapsed;
  timer_ = after(unsigned(wait_us / 1000 + 1), [this] { tick(); });
}

void BeaconLight::tick() {
  // A step that looks like the last one drawn costs nothing.
  if (!looks_alike(look_at(g_get_monotonic_time()), drawn_)) gtk_widget_queue_draw(area_);
  if (moving()) arm();
}

}  // namespace weft::gtk
