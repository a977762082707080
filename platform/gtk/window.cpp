// A GTK window whose title bar is drawn by its own web page: the window is
// client-side decorated with an empty title bar widget, the page fills it, and the
// close, minimise and maximise buttons sit at the top-left of the page's band
// (window_controls.cpp). Moving the window by a press in a page is in window_drag.cpp,
// the order in which its views first load in window_loads.cpp.

#include "band_picture.h"
#include "beacon.h"
#include "gtk_internal.h"

#include <cmath>

namespace weft::gtk {

GtkWindowImpl::GtkWindowImpl(GtkBackend::Impl& backend, const WindowConfig& config)
    : backend_(backend), config_(config) {
  held_window_ = sink(gtk_application_window_new(backend.application));
  window_ = held_window_.get();
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), int(config.width), int(config.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (Ref<GdkPixbuf> icon = pixbuf_from_png(backend.config->window_icon_png)) gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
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
  hold(overlay_, connect(overlay_, "get-child-position",
                   +[](GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     if (self->beacon_ && child == self->beacon_->widget()) {
                       *out = self->beacon_->placement(gtk_widget_get_allocated_width(GTK_WIDGET(self->overlay_)));
                       return TRUE;
                     }
                     if (self->band_picture_ && child == self->band_picture_->widget()) {
                       *out = self->band_picture_->placement();
                       return TRUE;
                     }
                     if (child == self->controls_) {
                       *out = self->controls_placement();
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
                   this));

  // Over the page's band and under everything else the overlay holds (the buttons, the
  // beacon, the child views), so that it stands where the page's drawing will.
  if (config.title_band_height > 0 && !backend.cache_dir.empty()) {
    g_autofree char* file = g_build_filename(backend.cache_dir.c_str(), "band-picture", nullptr);
    band_picture_ = std::make_unique<BandPicture>(overlay_, file, int(std::lround(config.title_band_height)),
                                                  pages_fingerprint(*backend.config),
                                                  [this] { return theme() == Theme::dark; });
  }
  if (config.decorations) build_controls();
  watch_presses();

  hold(overlay_, connect(overlay_, "size-allocate", +[](GtkWidget* w, GdkRectangle*, gpointer p) {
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
                   this));
  hold(window_, connect(window_, "notify::scale-factor", +[](GObject* w, GParamSpec*, gpointer p) {
                     WindowEvent event{WindowEventKind::scale_factor_changed};
                     event.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(w));
                     static_cast<GtkWindowImpl*>(p)->emit(event);
                   },
                   this));
  hold(window_, connect(window_, "configure-event", +[](GtkWidget*, GdkEventConfigure* e, gpointer p) -> gboolean {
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
                   this));
  // Before the window's own handling (its accelerators, then the widget with the keyboard):
  // a press that a view's engine gives back after the keyboard left that view goes to that
  // view alone (see returned_keys.h). The engine's own handling of it there lets it go by
  // and so clears the view's mark; no other widget, and no other page, receives a key that
  // was typed into that view.
  hold(window_, connect(window_, "key-press-event", +[](GtkWidget* w, GdkEventKey* e, gpointer p) -> gboolean {
         auto* self = static_cast<GtkWindowImpl*>(p);
         const void* owner = self->returned_keys_.returned_elsewhere({e->time, e->hardware_keycode, e->keyval, e->state},
                                                                     gtk_window_get_focus(GTK_WINDOW(w)));
         if (!owner) return FALSE;
         // Looked up among the views the window still has: one that has gone takes nothing.
         if (GtkWebViewImpl* view = self->view_for(static_cast<WebKitWebView*>(const_cast<void*>(owner))))
           GTK_WIDGET_GET_CLASS(view->widget())->key_press_event(view->widget(), e);
         return TRUE;
       }, this));
  hold(window_, connect(window_, "window-state-event", +[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
         static_cast<GtkWindowImpl*>(p)->state_ = e->new_window_state;
         return FALSE;
       }, this));
  auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer p) -> gboolean {
    WindowEvent event{WindowEventKind::focus_changed};
    event.focused = e->in != 0;
    static_cast<GtkWindowImpl*>(p)->emit(event);
    return FALSE;
  };
  hold(window_, connect(window_, "focus-in-event", focus, this));
  hold(window_, connect(window_, "focus-out-event", focus, this));
  hold(window_, connect(window_, "delete-event", +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     self->emit(WindowEvent{WindowEventKind::close_requested});
                     // The window is the application's only one: closing it ends the
                     // application, once the pages have had their say.
                     self->backend_.end(EndRequest::close_window, 0);
                     return TRUE;
                   },
                   this));
  hold(window_, connect(window_, "destroy", +[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<GtkWindowImpl*>(p);
                     if (self->destroyed_) return;
                     self->destroyed_ = true;
                     self->emit(WindowEvent{WindowEventKind::destroyed});
                     // The application ends when its window has closed.
                     self->backend_.request_exit(0);
                   },
                   this));
  GtkSettings* settings = gtk_settings_get_default();
  auto theme = +[](GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    // The pages follow the appearance: a picture of one drawn in the other no longer stands.
    for (auto& child : self->children_)
      if (child->picture()) child->picture()->forget();
    WindowEvent event{WindowEventKind::theme_changed};
    event.dark = self->theme() == Theme::dark;
    self->emit(event);
  };
  // The settings are the process's own and outlive the window.
  hold(settings, connect(settings, "notify::gtk-theme-name", theme, this));
  hold(settings, connect(settings, "notify::gtk-application-prefer-dark-theme", theme, this));
  // The engine takes in the desktop's wish for less motion but tells no page: a page's
  // prefers-reduced-motion queries report the change only at its next rendering update,
  // which a page standing still (the title bar while the window draws its dot) may not
  // have for minutes. Each page is asked for one once the engine has the new setting (the
  // engine's own handler of this signal has run: this one runs after it).
  hold(settings, g_signal_connect_data(settings, "notify::gtk-enable-animations",
                                       G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                                         auto* self = static_cast<GtkWindowImpl*>(p);
                                         if (self->main_view_) self->main_view_->update_rendering();
                                         for (auto& child : self->children_) child->update_rendering();
                                       }),
                                       this, nullptr, G_CONNECT_AFTER));
}

GtkWindowImpl::~GtkWindowImpl() { destroy(); }

void GtkWindowImpl::hold(gpointer instance, gulong handler) { handlers_.emplace_back(instance, handler); }

void GtkWindowImpl::destroy() {
  if (!window_) return;
  destroyed_ = true;  // no exit request from our own teardown
  hooks_.clear();
  load_bound_.cancel();
  waiting_loads_.clear();
  hidden_loads_.clear();
  presses_.reset();
  beacon_.reset();
  band_picture_.reset();
  for (auto& child : children_) child->detach();
  children_.clear();
  main_view_.reset();
  // Destroying the window emits signals of its own and of its widgets: none reaches this
  // object on its way out.
  handlers_.clear();
  gtk_widget_destroy(window_);
  held_window_.reset();
  window_ = nullptr;
}

void GtkWindowImpl::add_main_view() {
  WebViewOptions options;
  options.label = config_.label;
  options.url = std::string(asset_origin) + "/" + config_.url;
  main_view_ = std::make_unique<GtkWebViewImpl>(backend_, *this, std::move(options), true);
  // The overlay's main child: under the band's picture, the buttons and the child views
  // already there or still to come.
  gtk_container_add(GTK_CONTAINER(overlay_), main_view_->widget());
  // The overlay's other children may be on screen already, each in a native window of its
  // own; the view's, made after theirs, would lie over them and take their presses.
  hold(main_view_->widget(), g_signal_connect_after(main_view_->widget(), "realize", G_CALLBACK(+[](GtkWidget* view, gpointer) {
         if (GdkWindow* native = gtk_widget_get_window(view)) gdk_window_lower(native);
       }), nullptr));
  if (gtk_widget_get_visible(overlay_)) gtk_widget_show(main_view_->widget());
  if (band_picture_) band_picture_->watch(main_view_->native());
  main_view_->load();
}

void GtkWindowImpl::show_initial() {
  if (!config_.visible) return;
  gtk_widget_show(overlay_);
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

void GtkWindowImpl::give_keyboard() {
  // On screen before its views were made, the window had nothing to give the keyboard to
  // when it first showed: it goes now to the first child view on show (the page the user
  // looks at), or to the window's own view.
  if (!window_ || !gtk_widget_get_visible(window_) || gtk_window_get_focus(GTK_WINDOW(window_))) return;
  for (auto& child : children_)
    if (child->visible()) return gtk_widget_grab_focus(child->widget());
  if (main_view_) gtk_widget_grab_focus(main_view_->widget());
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

Status GtkWindowImpl::keep_band_picture() {
  if (!band_picture_) return make_error(ErrorKind::not_supported, "the window has no title band");
  return band_picture_->keep();
}

void GtkWindowImpl::forget_band_picture() {
  if (band_picture_) band_picture_->forget();
}

Result<WebView*> GtkWindowImpl::add_child_view(WebViewOptions options) {
  if (options.label.empty()) return make_error(ErrorKind::invalid_argument, "a web view needs a label");
  if (backend_.find_view(options.label)) return make_error(ErrorKind::invalid_argument, "a web view labelled \"" + options.label + "\" exists");
  auto view = std::make_unique<GtkWebViewImpl>(backend_, *this, std::move(options), false);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), view->widget());
  gtk_widget_show(view->widget());
  load_in_turn(*view);
  children_.push_back(std::move(view));
  return static_cast<WebView*>(children_.back().get());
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
