// The window's close, minimise and maximise buttons: small round buttons of our own
// drawn over the page's band at its top-left, styled by the application's CSS rather
// than the desktop theme's title bar.
#include "gtk_internal.h"

namespace weft::gtk {
namespace {

// Builds the row of buttons from a small table and works out the rectangle it takes over the page.
// build_controls styles each button, ties its click to an action on window_, adds the finished row
// to overlay_ and keeps it in controls_. controls_placement reads controls_ without a check, so
// the row has to be built first.
constexpr const char* controls_css = R"CSS(
.weft-window-controls { padding: 0; }
.weft-window-controls button {
  min-width: 12px; min-height: 12px; padding: 0; margin: 0 4px 0 0;
  border-radius: 50%; border: 1px solid rgba(0, 0, 0, 0.18); box-shadow: none;
  background-image: none;
}
.weft-window-controls button.close { background-color: #ff5f57; }
.weft-window-controls button.minimize { background-color: #febc2e; }
.weft-window-controls button.maximize { background-color: #28c840; }
.weft-window-controls button:hover { opacity: 0.85; }
.weft-window-controls:backdrop button { background-color: #c8c8c8; }
)CSS";

// Where the window's buttons sit in the band, in logical pixels.
constexpr int controls_left = 14;
constexpr int controls_top = 18;

}  // namespace

void GtkWindowImpl::build_controls() {
  Ref<GtkCssProvider> css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), controls_css, -1, nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "weft-window-controls");
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  struct Control {
    const char* css_class;
    const char* tooltip;
    void (*act)(GtkWindow*);
  };
  // Each css_class must match a button selector in controls_css, or that button loses its colour.
  // gtk_window_close only asks for a close, as the window manager's own button would, so a
  // delete-event handler can still refuse it.
  static const Control controls[] = {
      {"close", "Close", [](GtkWindow* w) { gtk_window_close(w); }},
      {"minimize", "Minimize", [](GtkWindow* w) { gtk_window_iconify(w); }},
      {"maximize", "Zoom",
       [](GtkWindow* w) {
         // Asked at each click, so the button is right even after the window was maximised some
         // other way.
         if (gtk_window_is_maximized(w))
           gtk_window_unmaximize(w);
         else
           gtk_window_maximize(w);
       }},
  };
  for (const Control& control : controls) {
    GtkWidget* button = gtk_button_new();
    GtkStyleContext* style = gtk_widget_get_style_context(button);
    gtk_style_context_add_class(style, control.css_class);
    // A provider added to one style context does not reach its children, so each button needs it
    // as well as the box. The contexts hold their own references, so the provider outlives css.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_tooltip_text(button, control.tooltip);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    // One captureless handler serves all three buttons and finds its action here.
    g_object_set_data(G_OBJECT(button), "weft-act", reinterpret_cast<gpointer>(control.act));
    connect(button, "clicked", +[](GtkButton* b, gpointer w) {
                       auto act = reinterpret_cast<void (*)(GtkWindow*)>(g_object_get_data(G_OBJECT(b), "weft-act"));
                       act(GTK_WINDOW(w));
                     },
                     window_);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_style_context_add_provider(gtk_widget_get_style_context(box), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), box);
  controls_ = box;
}

GdkRectangle GtkWindowImpl::controls_placement() const {
  // Exactly the buttons' area: the rest of the band stays the page's.
  GtkRequisition size;
  // The minimum size includes the CSS border and margin: 12 + 2 + 4 = 18 for each button, so 54 by
  // 14 for the row.
  gtk_widget_get_preferred_size(controls_, &size, nullptr);
  return GdkRectangle{controls_left, controls_top, size.width, size.height};
}

}  // namespace weft::gtk
