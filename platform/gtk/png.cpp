// Pictures the application carries as PNG bytes (its icons), made into pixbufs.
#include "gtk_internal.h"

namespace weft::gtk {

Ref<GdkPixbuf> pixbuf_from_png(std::span<const std::uint8_t> png, int size) {
  if (png.empty()) return nullptr;
  Ref<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  if (size > 0) gdk_pixbuf_loader_set_size(loader.get(), size, size);
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closed in any case: a loader left open warns when it goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return nullptr;
  return retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace weft::gtk
