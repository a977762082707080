// The window's title band drawn from a picture of the last run's until its page has drawn
// (band_picture.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "owned.h"
#include "weft/config.h"
#include "weft/result.h"

namespace weft::gtk {

// What a picture of the band is good for: the band's size in logical pixels, the scale it
// was drawn at, its appearance and the build of the pages that drew it. A picture is shown
// only under the very same key.
struct BandPictureKey {
  int width = 0, height = 0, scale = 0;
  bool dark = false;
  std::string pages;
  bool operator==(const BandPictureKey&) const = default;
};

// The first line of the picture's file: the key in words, as it is compared.
std::string band_picture_header(const BandPictureKey& key);

// A fingerprint of the application's own pages and its version, so that a picture drawn by
// another build of them is never shown.
std::string pages_fingerprint(const AppConfig& config);

class BandPicture {
 public:
  // `overlay` holds the window's views; the picture is kept in `file`; `dark` says the
  // window's appearance now. Reads the last run's picture, if there is one, and lays a
  // layer over the band in which it is drawn until the page of the view it watches has
  // drawn.
  BandPicture(GtkWidget* overlay, std::string file, int band_height, std::string pages, std::function<bool()> dark);
  ~BandPicture();
  BandPicture(const BandPicture&) = delete;
  BandPicture& operator=(const BandPicture&) = delete;

  GtkWidget* widget() const { return layer_; }
  // The window's own view, which draws the band once its page is up; the window may be on
  // screen before it is made.
  void watch(WebKitWebView* view) { view_ = view; }
  // Where the overlay lays the layer: the band.
  GdkRectangle placement() const;
  // The view's page finished its first load: once it draws the band as the picture shows
  // it, the live page takes over.
  void page_loaded();
  // The view's page failed or its process ended: the picture goes at once.
  void page_gone() { release(); }
  // Takes a picture of the band as the view draws it now and writes it for the next start.
  Status keep();
  // Takes the kept picture away, for the next start; this start's goes on until its page
  // has drawn.
  void forget();
  // Whether the last run's picture is still held, to be drawn while it fits; and in how
  // many of the window's frames it was drawn.
  bool holding() const { return surface_ != nullptr; }
  unsigned frames_drawn() const { return frames_drawn_; }

 private:
  BandPictureKey key_now() const;
  void read();
  void draw(cairo_t* cr);
  void release();
  // Whether the view draws the band now exactly as the picture shows it.
  bool view_draws_picture() const;

  GtkWidget* overlay_;
  WebKitWebView* view_ = nullptr;
  std::string file_;
  int band_height_;
  std::string pages_;
  std::function<bool()> dark_;
  GtkWidget* layer_ = nullptr;
  // The last run's picture and the first line of its file, until the page has drawn.
  cairo_surface_t* surface_ = nullptr;
  std::string header_;
  unsigned frames_drawn_ = 0;
  // The comparison of the view's drawing with the picture, and the bound on it.
  Source comparing_;
  Source bound_;
};

}  // namespace weft::gtk
