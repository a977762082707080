// The title band from the last run's picture of it. The window is on screen a quarter to
// half a second after exec, its page's first frame half a second or more after that: the
// engine's context, its network process and the page's sandboxed process all start first.
// So the window keeps a picture of its band, taken once a run when the band shows what a
// start shows, in the application's cache folder; at the next start a layer over the band
// draws it from the window's first frame until the page has drawn its own, and then draws
// nothing. The picture is shown only under the very key it was taken with (the band's size,
// the scale, the light or dark appearance, the build of the application's pages), so it is
// never stretched, never of another look, and never of an older page.
//
// The layer lies under the window's buttons and its beacon: the buttons are native and
// drawn over it, and the beacon's dot is not in the picture (it is taken of the page's
// drawing alone, in which the dot's box is empty while the window draws the dot). It takes
// no input: a press goes through it to the view beneath, whose page is not there yet, as
// it would be without the picture.
#include "band_picture.h"

#include <glib/gstdio.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

#include "weft/small_file.h"

namespace weft::gtk {
namespace {

// A picture of a band 48 pixels high and a few thousand wide, even at scale 3, is well under
// a MiB as PNG; anything larger at that path is not ours.
constexpr std::size_t largest_file = 4u << 20;

// How often the view's drawing is compared with the picture once the page has loaded, and
// how long at most: a page that draws the band otherwise than the picture (its state
// changed since) takes over then, and a page that does not draw at all, too.
constexpr unsigned compare_every_ms = 8;
constexpr unsigned compare_bound_ms = 2000;
// And a page that never finishes its first load (its process stuck, and not ended) does
// not keep an old picture on screen for ever.
constexpr unsigned load_bound_ms = 15000;

struct PngReader {
  const std::string* bytes;
  std::size_t at;
};

}  // namespace

std::string band_picture_header(const BandPictureKey& key) {
  char size[96];
  std::snprintf(size, sizeof size, "%dx%d@%d", key.width, key.height, key.scale);
  return std::string("weft band picture 1 ") + size + (key.dark ? " dark " : " light ") + key.pages;
}

std::string pages_fingerprint(const AppConfig& config) {
  // FNV-1a over the version, then each page's path and bytes: any change of a page, even
  // one the version does not tell, gives another fingerprint.
  std::uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;  // a separator, so that moved bytes count
  };
  add(config.identity.version.data(), config.identity.version.size());
  for (const Asset& asset : config.assets) {
    add(asset.path.data(), asset.path.size());
    add(asset.bytes.data(), asset.bytes.size());
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

BandPicture::BandPicture(GtkWidget* overlay, std::string file, int band_height, std::string pages,
                         std::function<bool()> dark)
    : overlay_(overlay), file_(std::move(file)), band_height_(band_height), pages_(std::move(pages)),
      dark_(std::move(dark)) {
  layer_ = gtk_drawing_area_new();
  // Drawn into the overlay's own window: presses go through it to the page, and it never
  // takes the keyboard.
  gtk_widget_set_has_window(layer_, FALSE);
  gtk_widget_set_can_focus(layer_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), layer_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), layer_, TRUE);
  connect(layer_, "draw", +[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
            static_cast<BandPicture*>(p)->draw(cr);
            return FALSE;
          },
          this);
  read();
  if (surface_) bound_ = after(load_bound_ms, [this] { release(); });
}

BandPicture::~BandPicture() {
  if (surface_) cairo_surface_destroy(surface_);
  g_signal_handlers_disconnect_by_data(layer_, this);
  gtk_widget_destroy(layer_);
}

GdkRectangle BandPicture::placement() const {
  return GdkRectangle{0, 0, std::max(1, gtk_widget_get_allocated_width(overlay_)), std::max(1, band_height_)};
}

BandPictureKey BandPicture::key_now() const {
  return BandPictureKey{gtk_widget_get_allocated_width(overlay_), band_height_, gtk_widget_get_scale_factor(overlay_),
                        dark_ && dark_(), pages_};
}

void BandPicture::read() {
  SmallFile file = read_small_file(file_, largest_file);
  if (file.state != SmallFile::State::read) {
    if (file.state == SmallFile::State::refused) g_warning("the band's picture is not read: %s", file.problem.c_str());
    return;
  }
  std::size_t line = file.text.find('\n');
  if (line == std::string::npos) return;
  header_ = file.text.substr(0, line);
  PngReader reader{&file.text, line + 1};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* p, unsigned char* out, unsigned int length) -> cairo_status_t {
        auto* r = static_cast<PngReader*>(p);
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    header_.clear();
    return;
  }
  surface_ = surface;
}

void BandPicture::draw(cairo_t* cr) {
  if (!surface_) return;
  BandPictureKey now = key_now();
  // Not under another key, nor a file whose picture is not of the size its key says. The
  // size may still change before the page draws (a window maximised as it maps): the
  // picture is then drawn once the band is at its size again, and not while it is not.
  if (band_picture_header(now) != header_ || cairo_image_surface_get_width(surface_) != now.width * now.scale ||
      cairo_image_surface_get_height(surface_) != now.height * now.scale)
    return;
  cairo_surface_set_device_scale(surface_, now.scale, now.scale);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_paint(cr);
  ++frames_drawn_;
}

void BandPicture::page_loaded() {
  if (!surface_ || comparing_) return;
  // The page's first frames reach the view some time after its load has finished, and not
  // at once whole (seen on screen: the view's empty background, then part of the band,
  // then all of it, within 20 ms). An answer of the page's own (an animation frame) came
  // before the view showed it. So the view's own drawing is compared with the picture, and
  // the page takes over in the first frame in which it draws the band as the picture shows
  // it: the user sees no change at all.
  comparing_ = every(compare_every_ms, [this] {
    if (view_draws_picture()) {
      release();
      return false;
    }
    return true;
  });
  bound_ = after(compare_bound_ms, [this] { release(); });
}

bool BandPicture::view_draws_picture() const {
  const int width = cairo_image_surface_get_width(surface_), height = cairo_image_surface_get_height(surface_);
  const int scale = gtk_widget_get_scale_factor(overlay_);
  cairo_surface_t* drawn = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_set_device_scale(drawn, scale, scale);
  cairo_t* cr = cairo_create(drawn);
  gtk_widget_draw(GTK_WIDGET(view_), cr);
  cairo_destroy(cr);
  cairo_surface_flush(drawn);
  cairo_surface_flush(surface_);
  // An opaque band's picture comes back from its file without an alpha channel, its
  // pixels' fourth byte set all the same: the bytes compare alike.
  bool same = cairo_image_surface_get_stride(drawn) == cairo_image_surface_get_stride(surface_) &&
              std::memcmp(cairo_image_surface_get_data(drawn), cairo_image_surface_get_data(surface_),
                          std::size_t(cairo_image_surface_get_stride(drawn)) * std::size_t(height)) == 0;
  cairo_surface_destroy(drawn);
  return same;
}

void BandPicture::release() {
  comparing_.cancel();
  bound_.cancel();
  if (!surface_) return;
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  // The live page is drawn in the layer's place in the same frame.
  gtk_widget_queue_draw(layer_);
}

void BandPicture::forget() {
  if (g_unlink(file_.c_str()) != 0 && errno != ENOENT) g_warning("the band's picture could not be removed: %s", g_strerror(errno));
}

Status BandPicture::keep() {
  if (!view_) return make_error(ErrorKind::failed, "the band has no page yet");
  GtkWidget* view = GTK_WIDGET(view_);
  if (!gtk_widget_get_mapped(view)) return make_error(ErrorKind::failed, "the band is not on screen");
  if (surface_) return make_error(ErrorKind::failed, "the band still shows the last picture");
  BandPictureKey key = key_now();
  if (key.width <= 0 || key.height <= 0 || key.scale <= 0 || gtk_widget_get_allocated_width(view) != key.width)
    return make_error(ErrorKind::failed, "the band has no size");
  // The page's own drawing of the band, as the view puts it on screen (the window's buttons
  // and its beacon are widgets of their own, drawn over it then as now).
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, key.width * key.scale, key.height * key.scale);
  cairo_surface_set_device_scale(surface, key.scale, key.scale);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(view, cr);
  cairo_destroy(cr);
  std::string contents = band_picture_header(key) + "\n";
  cairo_status_t written = cairo_surface_write_to_png_stream(
      surface,
      [](void* p, const unsigned char* data, unsigned int length) -> cairo_status_t {
        static_cast<std::string*>(p)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &contents);
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) return make_error(ErrorKind::failed, "the band's picture could not be made");
  // Whole or not at all, and the user's alone: a temporary file renamed over the last one.
  GError* error = nullptr;
  if (!g_file_set_contents_full(file_.c_str(), contents.data(), gssize(contents.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                0600, &error)) {
    std::string why = error ? error->message : "unknown";
    g_clear_error(&error);
    return make_error(ErrorKind::failed, "the band's picture was not written: " + why);
  }
  return Status::success();
}

}  // namespace weft::gtk
