// The keys and pointer gestures a web view takes for its page tools before its page sees
// them: the find key opens the find bar, Control with the scroll wheel zooms.
#include <gdk/gdkkeysyms.h>

#include <cmath>

#include "gtk_internal.h"

namespace weft::gtk {

void watch_page_keys(GtkWebViewImpl& view) {
  if (!view.options().find_bar) return;
  // Connected before the engine's own handler, which hands keys to the page: the page never
  // sees the find key, so no page can keep the user from finding in it.
  connect(view.widget(), "key-press-event", +[](GtkWidget*, GdkEventKey* event, gpointer p) -> gboolean {
            const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
            if (mods != GDK_CONTROL_MASK || (event->keyval != GDK_KEY_f && event->keyval != GDK_KEY_F)) return FALSE;
            (void)static_cast<GtkWebViewImpl*>(p)->open_find_bar();
            return TRUE;
          },
          &view);
}

void watch_zoom_gesture(GtkWebViewImpl& view) {
  connect(view.widget(), "scroll-event", +[](GtkWidget*, GdkEventScroll* event, gpointer p) -> gboolean {
            auto* self = static_cast<GtkWebViewImpl*>(p);
            const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
            if (mods != GDK_CONTROL_MASK || !self->options().on_zoom_gesture) return FALSE;
            int steps = 0;
            // A wheel that reports smooth scrolling also sends its clicks as emulated events:
            // only one of the two zooms.
            const bool emulated = gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event));
            if (event->direction == GDK_SCROLL_UP && !emulated) {
              steps = 1;
            } else if (event->direction == GDK_SCROLL_DOWN && !emulated) {
              steps = -1;
            } else if (event->direction == GDK_SCROLL_SMOOTH) {
              // A touchpad scrolls in fractions: a whole step of them zooms one step.
              self->zoom_scroll -= event->delta_y;
              double whole = std::trunc(self->zoom_scroll);
              self->zoom_scroll -= whole;
              steps = int(whole);
            }
            if (steps != 0) self->options().on_zoom_gesture(steps);
            // Taken either way: with Control held the wheel zooms, it never scrolls the page.
            return TRUE;
          },
          &view);
}

}  // namespace weft::gtk
