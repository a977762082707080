// A child view's last drawing kept across a long hide (view_picture.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "owned.h"

namespace weft::gtk {

// While a view is hidden the engine keeps its last drawing for ten seconds, then drops it.
// The first frame after such a view is shown again waits, with the window's loop held, for
// its page process to draw the whole page and for the application to take that in: 60 to
// 80 ms on a machine without a GPU, against a frame or two for a view hidden a moment.
//
// So a picture of a hidden view's drawing is taken a few seconds after it is hidden, before
// the engine drops it, and when the view is shown again its place shows that picture until
// its page has drawn. The frame that shows the view waits for nothing; the keyboard and the
// pointer reach the live page all along, and the page sees itself visible from the start.
// The picture is the very drawing the engine would have shown had it kept it.
class ViewPicture {
 public:
  explicit ViewPicture(WebKitWebView* view);
  ~ViewPicture();
  ViewPicture(const ViewPicture&) = delete;
  ViewPicture& operator=(const ViewPicture&) = delete;

  // The view was hidden: its drawing is pictured before the engine drops it.
  void hidden();
  // The view is on show again in an area of `width` x `height` logical pixels: the picture
  // stands in for it while it fits, until the page has drawn.
  void shown(int width, int height);
  // What the view shows is no longer what the picture holds (another document, another
  // appearance or zoom, an ended page process): the picture goes, and none is taken of the
  // drawing the engine holds now.
  void forget();

  // Whether a picture is held, and in how many frames one was drawn in the view's place.
  bool held() const { return surface_ != nullptr; }
  unsigned frames_drawn() const { return frames_drawn_; }

 private:
  void take();
  // Whether the engine draws the view now: it holds a drawing for each of a few points of it.
  bool engine_draws_view(int width, int height) const;
  void uncover();
  void release();

  WebKitWebView* view_;
  Unique<cairo_surface_t, cairo_surface_destroy> surface_;
  int width_ = 0, height_ = 0, scale_ = 0;
  // The picture is drawn in the view's place, from the view's show until its page has drawn.
  bool covering_ = false;
  unsigned frames_drawn_ = 0;
  Source take_;
  Source bound_;
  // Numbers each cover, so that the page's late answer to an earlier one does nothing.
  std::shared_ptr<unsigned> cover_ = std::make_shared<unsigned>(0);
  std::vector<Connection> handlers_;
};

}  // namespace weft::gtk
