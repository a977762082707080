// A child view's last drawing kept across a long hide: taken before the engine drops it, drawn
// in the view's place when the view is shown again, until its page has drawn (see
// view_picture.h for why).

#include "view_picture.h"

#include <array>
#include <cstdint>

namespace weft::gtk {
namespace {

// The engine drops a hidden view's drawing ten seconds after the view is hidden; the picture
// is taken well before (a timer of whole seconds fires within a second of its time).
constexpr unsigned take_after_ms = 7000;
// A page busy for longer than this (a process that stopped answering, which the host says on
// a bar over the view from 3 s) is left to the engine, which then waits for it in the frame
// as it would without a picture. A page that is only busy for a while keeps its last drawing
// on show meanwhile, and the window goes on answering.
constexpr unsigned cover_bound_ms = 5000;
// The question the page answers once the drawing it makes when shown again has reached the
// application: the engine runs the animation frames of a page in the very update it draws,
// and sends the answer to a task queued there on the same connection after that drawing.
// Asked in a world of our own, which the page's script can neither see nor answer for.
constexpr const char* drawn_question = "await new Promise(r => requestAnimationFrame(() => setTimeout(r))); return 0;";
constexpr const char* picture_world = "weft-picture";

}  // namespace

ViewPicture::ViewPicture(WebKitWebView* view) : view_(view) {
  // Before the engine's own drawing of the view, which it stands in for while it covers.
  handlers_.push_back(on<gboolean(GtkWidget*, cairo_t*)>(view_, "draw", [this](GtkWidget*, cairo_t* cr) -> gboolean {
    if (!covering_ || !surface_) return FALSE;
    cairo_save(cr);
    cairo_set_source_surface(cr, surface_.get(), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    ++frames_drawn_;
    return TRUE;
  }));
  handlers_.push_back(
      on<void(GtkWidget*, GdkRectangle*)>(view_, "size-allocate", [this](GtkWidget*, GdkRectangle* allocation) {
        if (covering_ && (allocation->width != width_ || allocation->height != height_)) uncover();
      }));
  // Drawn at another scale or zoom, the page no longer looks as pictured.
  for (const char* property : {"notify::scale-factor", "notify::zoom-level"})
    handlers_.push_back(on<void(GObject*, GParamSpec*)>(view_, property, [this](GObject*, GParamSpec*) { forget(); }));
}

ViewPicture::~ViewPicture() = default;

void ViewPicture::hidden() {
  bound_.cancel();
  ++*cover_;
  if (covering_) {
    // Hidden again before its page drew: the picture is still the last drawing shown.
    covering_ = false;
    return;
  }
  release();
  take_ = after(take_after_ms, [this] { take(); });
}

void ViewPicture::shown(int width, int height) {
  take_.cancel();
  if (!surface_) return;
  if (width != width_ || height != height_ || gtk_widget_get_scale_factor(GTK_WIDGET(view_)) != scale_) {
    release();
    return;
  }
  covering_ = true;
  const unsigned cover = ++*cover_;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
  bound_ = after(cover_bound_ms, [this] { uncover(); });
  std::weak_ptr<unsigned> current = cover_;
  auto [callback, data] = when_done([this, current, cover](GObject* source, GAsyncResult* result) {
    GErrorPtr error;
    GError* raw = nullptr;
    Ref<JSCValue> value = adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    error.reset(raw);
    // Answered or failed (the page went, its process ended): either way the picture has
    // nothing more to wait for, unless this object or this cover is gone.
    std::shared_ptr<unsigned> alive = current.lock();
    if (alive && *alive == cover) uncover();
  });
  webkit_web_view_call_async_javascript_function(view_, drawn_question, -1, nullptr, picture_world, nullptr, nullptr,
                                                 callback, data);
}

void ViewPicture::forget() {
  take_.cancel();
  ++*cover_;
  if (covering_)
    uncover();
  else
    release();
}

void ViewPicture::take() {
  GtkWidget* widget = GTK_WIDGET(view_);
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  if (!window || !gtk_widget_get_realized(widget) || width <= 1 || height <= 1) return;
  if (!engine_draws_view(width, height)) return;
  // A surface like the window's (on X11 a pixmap in the display server), from which the
  // frame copies without a trip through this process.
  Unique<cairo_surface_t, cairo_surface_destroy> surface(
      gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
  cairo_t* cr = cairo_create(surface.get());
  // The engine's own drawing, called straight: the toolkit draws no hidden widget.
  GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
  cairo_destroy(cr);
  surface_ = std::move(surface);
  width_ = width;
  height_ = height;
  scale_ = gtk_widget_get_scale_factor(widget);
}

bool ViewPicture::engine_draws_view(int width, int height) const {
  // A view whose drawing the engine no longer holds draws nothing while it is hidden (and
  // waits for none): each point below stays transparent. Pages draw opaque; so does the
  // engine's own background.
  GtkWidget* widget = GTK_WIDGET(view_);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      Unique<cairo_surface_t, cairo_surface_destroy> point(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
      cairo_t* cr = cairo_create(point.get());
      cairo_translate(cr, -(width * (2 * column + 1) / 6), -(height * (2 * row + 1) / 6));
      GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
      cairo_destroy(cr);
      cairo_surface_flush(point.get());
      const auto pixel = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(point.get()));
      if ((pixel >> 24) != 0xff) return false;
    }
  }
  return true;
}

void ViewPicture::uncover() {
  bound_.cancel();
  if (!covering_) return;
  covering_ = false;
  release();
  // The engine draws the view from what its page has drawn.
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void ViewPicture::release() {
  surface_.reset();
  width_ = height_ = scale_ = 0;
}

}  // namespace weft::gtk
