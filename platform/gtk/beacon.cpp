// A window's beacon, drawn with cairo in a small area of the window's overlay. The page
// beneath keeps the dot's box empty, so the light costs the engine nothing.
//
// Nor does a step of the breath go through the toolkit's frame: a frame that redraws the
// light walks the window's widgets under its box (the title bar's view, the band's picture)
// into a fresh buffer and copies that to the screen, about 0.4 ms of the process's time on
// the machine measured, seven times a second; a step drawn straight onto the window costs
// about half of that (docs/performance.md). So whenever the toolkit draws the light, the light
// keeps a copy of what the frame holds under its box at that moment (the page's pill, drawn
// just before it); the steps in between are that copy with the dot over it, drawn straight
// onto the window as one small image. Whatever changes under the box comes to the screen
// through a frame of the toolkit, which draws the light too and so renews the copy: the
// steps never show an old picture of the page.
#include "beacon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
  // The timer, the window's handlers and the kept pictures go with their members, after the
  // light's widget.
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

void BeaconLight::paint(cairo_t* cr, const Look& look) const {
  const int width = gtk_widget_get_allocated_width(overlay_);
  GdkRectangle at = placement(width);
  const double x = beacon_.x + (beacon_.from_right ? width - placed_width_ : 0);
  const double cx = x + beacon_.size / 2 - at.x, cy = beacon_.y + beacon_.size / 2 - at.y;
  const double radius = beacon_.size / 2;
  const Colour& c = beacon_.colour;
  // The ring lies outside the dot only, as a shadow spread around a round box does.
  if (look.ring > 0 && look.ring_opacity > 0) {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_arc(cr, cx, cy, (radius + look.ring) * look.scale, 0, 2 * G_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius * look.scale, 0, 2 * G_PI);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * look.ring_opacity);
    cairo_fill(cr);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_arc(cr, cx, cy, radius * look.scale, 0, 2 * G_PI);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_fill(cr);
}

void BeaconLight::draw(cairo_t* cr) {
  drawn_ = look_at(g_get_monotonic_time());
  // The frame draws the step as the steps between frames are drawn, one image whose dot is
  // drawn here, so that both show the very same pixels.
  if (keep_under(cr)) {
    compose(drawn_);
    cairo_set_source_surface(cr, step_.get(), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return;
  }
  paint(cr, drawn_);
}

void BeaconLight::compose(const Look& look) {
  Unique<cairo_t, cairo_destroy> step(cairo_create(step_.get()));
  cairo_set_source_surface(step.get(), under_.get(), 0, 0);
  cairo_set_operator(step.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(step.get());
  cairo_set_operator(step.get(), CAIRO_OPERATOR_OVER);
  paint(step.get(), look);
  cairo_surface_flush(step_.get());
}

// What the frame being drawn holds under the light's box: the toolkit has drawn everything
// beneath the light into it already. Only the part the frame redraws is taken; the rest of
// the copy stays as the last frames left it, as it does on screen.
bool BeaconLight::keep_under(cairo_t* cr) {
  // Drawn into a group of its own (the toolkit does that for a translucent widget), the
  // light would see nothing of what lies beneath.
  if (cairo_get_group_target(cr) != cairo_get_target(cr)) return false;
  const int width = gtk_widget_get_allocated_width(area_), height = gtk_widget_get_allocated_height(area_);
  const int scale = gtk_widget_get_scale_factor(area_);
  if (!under_ || under_width_ != width || under_height_ != height || under_scale_ != scale) {
    under_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
    step_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
    cairo_surface_set_device_scale(under_.get(), scale, scale);
    cairo_surface_set_device_scale(step_.get(), scale, scale);
    under_width_ = width, under_height_ = height, under_scale_ = scale;
    known_.reset(cairo_region_create());
  }
  Unique<cairo_rectangle_list_t, cairo_rectangle_list_destroy> clip(cairo_copy_clip_rectangle_list(cr));
  if (clip->status != CAIRO_STATUS_SUCCESS) return false;
  Unique<cairo_t, cairo_destroy> copy(cairo_create(under_.get()));
  for (int i = 0; i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    cairo_rectangle(copy.get(), r.x, r.y, r.width, r.height);
    const int left = int(std::floor(r.x)), top = int(std::floor(r.y));
    cairo_rectangle_int_t whole{left, top, int(std::ceil(r.x + r.width)) - left, int(std::ceil(r.y + r.height)) - top};
    cairo_region_union_rectangle(known_.get(), &whole);
  }
  cairo_clip(copy.get());
  // The frame's buffer read through the light's own coordinates, pixel for pixel.
  cairo_matrix_t to_frame;
  cairo_get_matrix(cr, &to_frame);
  Unique<cairo_pattern_t, cairo_pattern_destroy> frame(cairo_pattern_create_for_surface(cairo_get_target(cr)));
  cairo_pattern_set_matrix(frame.get(), &to_frame);
  cairo_pattern_set_filter(frame.get(), CAIRO_FILTER_NEAREST);
  cairo_set_source(copy.get(), frame.get());
  cairo_set_operator(copy.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(copy.get());
  return true;
}

// A step straight onto the window, outside the toolkit's frames; false when it cannot be
// drawn so (no whole copy of what lies beneath yet, the light laid out anew since), and a
// frame of the toolkit must draw it.
bool BeaconLight::draw_step(const Look& look) {
  if (!under_ || !gtk_widget_is_drawable(area_)) return false;
  // Drawing outside a frame reaches the screen at once on X11; a Wayland surface shows it
  // only with the next frame's commit, so there every step is a frame, as before.
  GdkWindow* window_of_light = gtk_widget_get_window(area_);
  if (std::strcmp(G_OBJECT_TYPE_NAME(gdk_window_get_display(window_of_light)), "GdkX11Display") != 0) return false;
  GtkAllocation box;
  gtk_widget_get_allocation(area_, &box);
  if (box.width != under_width_ || box.height != under_height_ || gtk_widget_get_scale_factor(area_) != under_scale_) return false;
  cairo_rectangle_int_t whole{0, 0, box.width, box.height};
  if (cairo_region_contains_rectangle(known_.get(), &whole) != CAIRO_REGION_OVERLAP_IN) return false;
  // The step in one image, so that the window gets a single small picture.
  compose(look);
  // Drawing outside a frame is what this call is for; it clips to what of the light's
  // window can be seen, so a layer the overlay holds over the light stays whole.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  Unique<cairo_t, cairo_destroy> window(gdk_cairo_create(window_of_light));
  G_GNUC_END_IGNORE_DEPRECATIONS
  // A light without a window of its own is laid out in its parent's coordinates.
  cairo_rectangle(window.get(), box.x, box.y, box.width, box.height);
  cairo_clip(window.get());
  cairo_set_source_surface(window.get(), step_.get(), box.x, box.y);
  cairo_set_operator(window.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(window.get());
  drawn_ = look;
  return true;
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

// The next tick falls on the next step of the breath that does not look like the one on
// screen: the steps that look alike cost no wake-up either.
void BeaconLight::arm() {
  const gint64 step_us = 1000000 / std::max(1u, beacon_.steps_per_second);
  const gint64 now = g_get_monotonic_time();
  const gint64 elapsed = now - epoch_us_;
  gint64 next = (elapsed / step_us + 1) * step_us;
  const gint64 steps = std::max<gint64>(1, gint64(beacon_.period_ms) * 1000 / step_us);
  for (gint64 i = 0; i < steps && looks_alike(look_at(epoch_us_ + next), drawn_); ++i) next += step_us;
  timer_ = after(unsigned((next - elapsed) / 1000 + 1), [this] { tick(); });
}

void BeaconLight::tick() {
  const Look now = look_at(g_get_monotonic_time());
  if (!looks_alike(now, drawn_) && !draw_step(now)) gtk_widget_queue_draw(area_);
  if (moving()) arm();
}

}  // namespace weft::gtk
