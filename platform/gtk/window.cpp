// A GTK window whose title bar is drawn by its own web page: the window is
// client-side decorated with an empty title bar widget, the page fills it, and the
// close, minimise and maximise buttons sit at the top-left of the page's band.
#include <algorithm>
#include <cmath>

#include "beacon.h"
#include "gtk_internal.h"

namespace weft::gtk {
namespace {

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
// How long child views wait for the window's own view to load before they start anyway.
constexpr guint children_load_bound_ms = 3000;
constexpr guint hidden_load_bound_ms = 2000;

constexpr int controls_left = 14;
constexpr int controls_top = 18;

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkBackend::Impl& backend, const WindowConfig& config)
    : backend_(backend), config_(config) {
  window_ = gtk_application_window_new(backend.application);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), int(config.width), int(config.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = pixbuf_from_png(backend.config->window_icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  // An empty title bar widget makes the window client-side decorated without a visible
  // header: the page draws the band.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(titlebar, -1, 0);
  gtk_window_set_titlebar(GTK_WINDOW(window_), titlebar);

  overlay_ = gtk_overlay_new();
  // The content's size request is the window's minimum size: the window manager will not
  // make it smaller.
  gtk_widget_set_size_request(overlay_, int(config.min_width), int(config.min_height));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  connect(overlay_, "get-child-position",
                   +[](GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     if (self->beacon_ && child == self->beacon_->widget()) {
                       *out = self->beacon_->placement(gtk_widget_get_allocated_width(GTK_WIDGET(self->overlay_)));
                       return TRUE;
                     }
                     if (child == self->controls_) {
                       // Exactly the buttons' area: the rest of the band stays the page's.
                       GtkRequisition size;
                       gtk_widget_get_preferred_size(child, &size, nullptr);
                       *out = GdkRectangle{controls_left, controls_top, size.width, size.height};
                       return TRUE;
                     }
                     for (auto& view : self->children_) {
                       if (view->widget() == child) {
                         *out = view->placement();
                         return TRUE;
                       }
                     }
                     // A view's notice bars lie along the top of its area.
                     if (self->main_view_ && child == self->main_view_->notice_column()) {
                       *out = self->main_view_->notices_placement();
                       return TRUE;
                     }
                     for (auto& view : self->children_) {
                       if (child == view->notice_column()) {
                         *out = view->notices_placement();
                         return TRUE;
                       }
                     }
                     return FALSE;
                   },
                   this);

  WebViewOptions options;
  options.label = config.label;
  options.url = std::string(asset_origin) + "/" + config.url;
  main_view_ = std::make_unique<GtkWebViewImpl>(backend, *this, std::move(options), true);
  gtk_container_add(GTK_CONTAINER(overlay_), main_view_->widget());
  if (config.decorations) build_controls();
  watch_presses();
  main_view_->load();

  connect(overlay_, "size-allocate", +[](GtkWidget* w, GdkRectangle*, gpointer p) {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
                     int scale = gtk_widget_get_scale_factor(w);
                     if (width == self->last_width_ && height == self->last_height_ && scale == self->last_scale_) return;
                     bool first = self->last_width_ == 0;
                     self->last_width_ = width;
                     self->last_height_ = height;
                     self->last_scale_ = scale;
                     if (first) return;
                     WindowEvent event{WindowEventKind::resized};
                     event.size = {std::uint32_t(width * scale), std::uint32_t(height * scale)};
                     self->emit(event);
                   },
                   this);
  connect(window_, "notify::scale-factor", +[](GObject* w, GParamSpec*, gpointer p) {
                     WindowEvent event{WindowEventKind::scale_factor_changed};
                     event.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(w));
                     static_cast<GtkWindowImpl*>(p)->emit(event);
                   },
                   this);
  connect(window_, "configure-event", +[](GtkWidget*, GdkEventConfigure* e, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     if (e->x != self->last_x_ || e->y != self->last_y_) {
                       self->last_x_ = e->x;
                       self->last_y_ = e->y;
                       WindowEvent event{WindowEventKind::moved};
                       event.position = {e->x, e->y};
                       self->emit(event);
                     }
                     return FALSE;
                   },
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
                     static_cast<GtkWindowImpl*>(p)->state_ = e->new_window_state;
                     return FALSE;
                   }),
                   this);
  auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer p) -> gboolean {
    WindowEvent event{WindowEventKind::focus_changed};
    event.focused = e->in != 0;
    static_cast<GtkWindowImpl*>(p)->emit(event);
    return FALSE;
  };
  connect(window_, "focus-in-event", focus, this);
  connect(window_, "focus-out-event", focus, this);
  connect(window_, "delete-event", +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     self->emit(WindowEvent{WindowEventKind::close_requested});
                     // The window is the application's only one: closing it ends the
                     // application, once the pages have had their say.
                     self->backend_.end(EndRequest::close_window, 0);
                     return TRUE;
                   },
                   this);
  connect(window_, "destroy", +[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     if (self->destroyed_) return;
                     self->destroyed_ = true;
                     self->emit(WindowEvent{WindowEventKind::destroyed});
                     // The application ends when its window has closed.
                     self->backend_.request_exit(0);
                   },
                   this);
  GtkSettings* settings = gtk_settings_get_default();
  auto theme = +[](GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    WindowEvent event{WindowEventKind::theme_changed};
    event.dark = self->theme() == Theme::dark;
    self->emit(event);
  };
  settings_handlers_.push_back(connect(settings, "notify::gtk-theme-name", theme, this));
  settings_handlers_.push_back(
      connect(settings, "notify::gtk-application-prefer-dark-theme", theme, this));
}

GtkWindowImpl::~GtkWindowImpl() { destroy(); }

void GtkWindowImpl::destroy() {
  if (!window_) return;
  GtkSettings* settings = gtk_settings_get_default();
  for (gulong id : settings_handlers_) g_signal_handler_disconnect(settings, id);
  settings_handlers_.clear();
  destroyed_ = true;  // no exit request from our own teardown
  hooks_.clear();
  if (waiting_timer_) g_source_remove(waiting_timer_);
  waiting_timer_ = 0;
  waiting_loads_.clear();
  if (hidden_timer_) g_source_remove(hidden_timer_);
  hidden_timer_ = 0;
  hidden_loads_.clear();
  g_clear_object(&presses_);
  beacon_.reset();
  for (auto& child : children_) child->detach();
  children_.clear();
  main_view_.reset();
  // Destroying the window emits signals of its own and of its widgets: none reaches this
  // object on its way out.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  window_ = nullptr;
}

void GtkWindowImpl::build_controls() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, controls_css, -1, nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "weft-window-controls");
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  struct Control {
    const char* css_class;
    const char* tooltip;
    void (*act)(GtkWindow*);
  };
  static const Control controls[] = {
      {"close", "Close", [](GtkWindow* w) { gtk_window_close(w); }},
      {"minimize", "Minimize", [](GtkWindow* w) { gtk_window_iconify(w); }},
      {"maximize", "Zoom",
       [](GtkWindow* w) {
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
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_tooltip_text(button, control.tooltip);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    g_object_set_data(G_OBJECT(button), "weft-act", reinterpret_cast<gpointer>(control.act));
    connect(button, "clicked", +[](GtkButton* b, gpointer w) {
                       auto act = reinterpret_cast<void (*)(GtkWindow*)>(g_object_get_data(G_OBJECT(b), "weft-act"));
                       act(GTK_WINDOW(w));
                     },
                     window_);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_style_context_add_provider(gtk_widget_get_style_context(box), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), box);
  controls_ = box;
}

void GtkWindowImpl::show_initial() {
  if (!config_.visible) return;
  gtk_widget_show(overlay_);
  gtk_widget_show(main_view_->widget());
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
  for (GList* c = children; c; c = c->next) {
    // Controls are shown; child views keep the visibility the host gave them.
    if (!WEBKIT_IS_WEB_VIEW(c->data)) gtk_widget_show_all(GTK_WIDGET(c->data));
  }
  g_list_free(children);
  if (config_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (config_.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkWindowImpl::present() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void GtkWindowImpl::emit(const WindowEvent& event) {
  // A hook may add hooks; iterate over a copy.
  auto hooks = hooks_;
  for (auto& hook : hooks) hook(event);
}

void GtkWindowImpl::content_size(int& width, int& height) const {
  if (gtk_widget_get_realized(overlay_) && gtk_widget_get_allocated_width(overlay_) > 1) {
    width = gtk_widget_get_allocated_width(overlay_);
    height = gtk_widget_get_allocated_height(overlay_);
  } else {
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  }
}

Result<double> GtkWindowImpl::scale_factor() const {
  int scale = gtk_widget_get_scale_factor(window_);
  if (scale <= 0) return make_error(ErrorKind::failed, "no scale factor");
  return double(scale);
}

Result<PhysicalSize> GtkWindowImpl::inner_size() const {
  int width = 0, height = 0;
  content_size(width, height);
  int scale = gtk_widget_get_scale_factor(window_);
  if (width <= 0 || height <= 0) return make_error(ErrorKind::failed, "the window has no size yet");
  return PhysicalSize{std::uint32_t(width * scale), std::uint32_t(height * scale)};
}

Result<PhysicalSize> GtkWindowImpl::outer_size() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalSize{std::uint32_t(frame.width * scale), std::uint32_t(frame.height * scale)};
}

Result<PhysicalPosition> GtkWindowImpl::inner_position() const {
  GdkWindow* gdk = gtk_widget_get_window(overlay_);
  if (!gdk) return make_error(ErrorKind::failed, "the window is not on screen");
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalPosition> GtkWindowImpl::outer_position() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return make_error(ErrorKind::failed, "the window is not on screen");
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{frame.x * scale, frame.y * scale};
}

std::string GtkWindowImpl::title() const {
  const char* t = gtk_window_get_title(GTK_WINDOW(window_));
  return t ? t : "";
}

Theme GtkWindowImpl::theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  g_autofree char* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark")) || (name && g_str_has_suffix(name, ":dark"));
  return dark ? Theme::dark : Theme::light;
}

bool GtkWindowImpl::is_focused() const { return gtk_window_is_active(GTK_WINDOW(window_)); }
bool GtkWindowImpl::is_visible() const { return gtk_widget_get_visible(window_); }

Status GtkWindowImpl::set_fullscreen(bool on) {
  if (on)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  return Status::success();
}

Status GtkWindowImpl::toggle_maximize() {
  if (is_maximized())
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else
    gtk_window_maximize(GTK_WINDOW(window_));
  return Status::success();
}

void GtkWindowImpl::watch_presses() {
  // In the capture phase the window sees a press before the web view under it does, and
  // whether or not that view's page answers; it never claims the press, so the page
  // still gets it, and its clicks and double clicks.
  presses_ = gtk_gesture_drag_new(window_);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses_), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses_), GTK_PHASE_CAPTURE);
  connect(presses_, "drag-begin", +[](GtkGestureDrag* gesture, double x, double y, gpointer p) {
            GtkGesture* g = GTK_GESTURE(gesture);
            const GdkEvent* event = gtk_gesture_get_last_event(g, gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(g)));
            static_cast<GtkWindowImpl*>(p)->on_primary_press(x, y, event);
          },
          this);
  connect(presses_, "drag-update", +[](GtkGestureDrag* gesture, double, double, gpointer p) {
            auto* self = static_cast<GtkWindowImpl*>(p);
            GtkGesture* g = GTK_GESTURE(gesture);
            const GdkEvent* event = gtk_gesture_get_last_event(g, gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(g)));
            double x_root = 0, y_root = 0;
            if (self->armed_drag_ && event && gdk_event_get_root_coords(event, &x_root, &y_root))
              self->begin_move_if_travelled(x_root, y_root, gdk_event_get_time(event));
          },
          this);
  // The release, or the press taken away (by a grab, or by the window manager's move).
  connect(presses_, "end", +[](GtkGesture*, GdkEventSequence*, gpointer p) {
            auto* self = static_cast<GtkWindowImpl*>(p);
            self->current_press_.reset();
            self->armed_drag_.reset();
          },
          this);
}

void GtkWindowImpl::on_primary_press(double x, double y, const GdkEvent* event) {
  double x_root = 0, y_root = 0;
  if (!event || !gdk_event_get_root_coords(event, &x_root, &y_root)) return;
  current_press_ = GtkWebViewImpl::Press{GDK_BUTTON_PRIMARY, x_root, y_root, gdk_event_get_time(event)};
  armed_drag_.reset();
  if (!drag_zones_ || is_fullscreen()) return;
  // From the toplevel's coordinates, which include the frame around the content, to the
  // content's.
  GtkAllocation content;
  gtk_widget_get_allocation(overlay_, &content);
  if (!drag_zones_(ContentPress{x - content.x, y - content.y, double(content.width), double(content.height)})) return;
  drag_press_time_ = current_press_->time;
  armed_drag_ = current_press_;
}

Status GtkWindowImpl::start_drag(std::string_view from_view) {
  GtkWebViewImpl* view = find_view(from_view);
  if (!view) return make_error(ErrorKind::webview_not_found, "no web view \"" + std::string(from_view) + "\"");
  // Only by the press going on, and only when the user made it in the view that asks and
  // that view is on show: a hidden page that asks again and again must not take over a
  // press made in the page on show, such as a text selection.
  if (!current_press_ || !view->last_press || view->last_press->time != current_press_->time)
    return make_error(ErrorKind::failed, "no primary press in this view to move by");
  if (!gtk_widget_is_drawable(view->widget())) return make_error(ErrorKind::failed, "the view is not on show");
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask = GdkModifierType(0);
  if (pointer) gdk_window_get_device_position(gtk_widget_get_window(window_), pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return make_error(ErrorKind::failed, "the primary button is no longer down");
  if (is_fullscreen()) return make_error(ErrorKind::failed, "a full-screen window does not move");
  // The window's own zones, the page's drag marker and its own script may all ask to move
  // by the same press.
  if (current_press_->time == drag_press_time_) return Status::success();
  drag_press_time_ = current_press_->time;
  armed_drag_ = current_press_;
  // The pointer may have travelled far enough while the request was on its way.
  double x = armed_drag_->x_root, y = armed_drag_->y_root;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  begin_move_if_travelled(x, y, current_press_->time);
  return Status::success();
}

void GtkWindowImpl::begin_move_if_travelled(double x_root, double y_root, guint32 time) {
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(window_), "gtk-dnd-drag-threshold", &threshold, nullptr);
  const GtkWebViewImpl::Press& press = *armed_drag_;
  if (std::abs(x_root - press.x_root) <= threshold && std::abs(y_root - press.y_root) <= threshold) return;
  // From where the press was: the window catches up with the pointer.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), int(press.button), int(press.x_root), int(press.y_root), time);
  armed_drag_.reset();
}

Status GtkWindowImpl::show_beacon(const Beacon& beacon) {
  if (!(beacon.size > 0 && beacon.size <= 64)) return make_error(ErrorKind::invalid_argument, "a beacon is a small light");
  if (!beacon_) beacon_ = std::make_unique<BeaconLight>(overlay_, window_);
  int width = 0, height = 0;
  content_size(width, height);
  beacon_->show(beacon, width);
  return Status::success();
}

void GtkWindowImpl::hide_beacon() {
  if (beacon_) beacon_->hide();
}

void GtkWindowImpl::main_document_gone() { hide_beacon(); }

Result<WebView*> GtkWindowImpl::add_child_view(WebViewOptions options) {
  if (options.label.empty()) return make_error(ErrorKind::invalid_argument, "a web view needs a label");
  if (backend_.find_view(options.label)) return make_error(ErrorKind::invalid_argument, "a web view labelled \"" + options.label + "\" exists");
  auto view = std::make_unique<GtkWebViewImpl>(backend_, *this, std::move(options), false);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), view->widget());
  gtk_widget_show(view->widget());
  if (main_view_ready_) {
    view->load();
  } else {
    waiting_loads_.push_back(view.get());
    if (!waiting_timer_)
      waiting_timer_ = g_timeout_add(
          children_load_bound_ms,
          +[](gpointer p) -> gboolean {
            auto* self = static_cast<GtkWindowImpl*>(p);
            self->waiting_timer_ = 0;
            self->main_view_loaded();
            return G_SOURCE_REMOVE;
          },
          this);
  }
  children_.push_back(std::move(view));
  return static_cast<WebView*>(children_.back().get());
}

void GtkWindowImpl::main_view_loaded() {
  if (main_view_ready_) return;
  main_view_ready_ = true;
  if (waiting_timer_) g_source_remove(waiting_timer_);
  waiting_timer_ = 0;
  std::vector<GtkWebViewImpl*> waiting;
  waiting.swap(waiting_loads_);
  bool any_on_show = false;
  for (GtkWebViewImpl* view : waiting) any_on_show = any_on_show || view->visible();
  for (GtkWebViewImpl* view : waiting) {
    if (!any_on_show || view->visible())
      view->load();
    else
      hidden_loads_.push_back(view);
  }
  if (!hidden_loads_.empty())
    hidden_timer_ = g_timeout_add(
        hidden_load_bound_ms,
        +[](gpointer p) -> gboolean {
          auto* self = static_cast<GtkWindowImpl*>(p);
          self->hidden_timer_ = 0;
          self->child_view_loaded();
          return G_SOURCE_REMOVE;
        },
        this);
}

void GtkWindowImpl::child_view_loaded() {
  if (hidden_timer_) g_source_remove(hidden_timer_);
  hidden_timer_ = 0;
  std::vector<GtkWebViewImpl*> waiting;
  waiting.swap(hidden_loads_);
  for (GtkWebViewImpl* view : waiting) view->load();
}

bool GtkWindowImpl::take_waiting(GtkWebViewImpl& view, bool hidden_only) {
  auto take = [&](std::vector<GtkWebViewImpl*>& list) {
    auto found = std::find(list.begin(), list.end(), &view);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
  };
  return take(hidden_loads_) || (!hidden_only && take(waiting_loads_));
}

GtkWebViewImpl* GtkWindowImpl::find_view(std::string_view label) {
  if (main_view_ && main_view_->label() == label) return main_view_.get();
  for (auto& child : children_)
    if (child->label() == label) return child.get();
  return nullptr;
}

GtkWebViewImpl* GtkWindowImpl::view_for(WebKitWebView* native) {
  if (main_view_ && main_view_->native() == native) return main_view_.get();
  for (auto& child : children_)
    if (child->native() == native) return child.get();
  return nullptr;
}

void GtkWindowImpl::collect_views(std::vector<WebView*>& out) {
  if (main_view_) out.push_back(main_view_.get());
  for (auto& child : children_) out.push_back(child.get());
}

}  // namespace weft::gtk
