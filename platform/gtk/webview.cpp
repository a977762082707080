// One WebKitWebView: the view itself, its loads, its place in the window, its zoom, find
// bar and notices. Each view has a content manager of its own, so that a message from a
// page tells the host which view sent it. Its settings, bridge, navigation policy, load
// errors and printing have files of their own (view_settings.cpp, view_bridge.cpp,
// navigation_policy.cpp, load_errors.cpp, view_printing.cpp).
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "gtk_internal.h"
#include "band_picture.h"
#include "page_process.h"
#include "weft/bridge.h"

namespace weft::gtk {
namespace {

// How long after a reload was asked a page that stops answering is taken to be one that
// never took it: the engine says so about 3 s after the reload went unanswered.
constexpr gint64 reload_taken_bound_us = 10 * G_USEC_PER_SEC;

}  // namespace

GtkWebViewImpl::GtkWebViewImpl(GtkBackend::Impl& backend, GtkWindowImpl& window, WebViewOptions options, bool is_main)
    : backend_(backend), window_(window), options_(std::move(options)), is_main_(is_main) {
  content_ = adopt(webkit_user_content_manager_new());
  if (backend_.config->global_bridge) install_bridge();
  if (!options_.init_script.empty()) {
    Unique<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(options_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());
  }
  Ref<WebKitSettings> settings = new_view_settings();
  owned_view_ =
      sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.context, "user-content-manager",
                                        content_.get(), "settings", settings.get(), nullptr)));
  view_ = owned_view_.get();
  position_ = options_.position;
  size_ = options_.size;
  anchor_to_window();

  connections_.push_back(on<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      view_, "decide-policy", [this](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        return decide_policy(decision, type);
      }));
  connections_.push_back(on<void(WebKitWebView*, WebKitLoadEvent)>(
      view_, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) { on_load_changed(event); }));
  watch_page();
  // No second window ever opens. `window.open` reaches the host only here, with no
  // decision before it; the view's hook decides what becomes of the address.
  connections_.push_back(on<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      view_, "create", [this](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
        open_in_place(action);
        return nullptr;
      }));
  connections_.push_back(
      on<gboolean(GtkWidget*, GdkEventButton*)>(view_, "button-press-event", [this](GtkWidget*, GdkEventButton* e) {
        note_input();
        if (e->type == GDK_BUTTON_PRESS) last_press = Press{e->button, e->x_root, e->y_root, e->time};
        return FALSE;
      }));
  connections_.push_back(
      on<gboolean(GtkWidget*, GdkEventKey*)>(view_, "key-press-event", [this](GtkWidget*, GdkEventKey* e) -> gboolean {
        // A press the engine gives back is the one already noted, not new input.
        if (window_.returned_keys().handed({e->time, e->hardware_keycode, e->keyval, e->state}, view_)) note_input();
        return FALSE;
      }));
  connections_.push_back(on<void(WebKitWebView*, GParamSpec*)>(
      view_, "notify::title", [this](WebKitWebView*, GParamSpec*) { emit({WebViewEventKind::title_changed}); }));
  watch_page_keys(*this);
  if (options_.on_zoom_gesture) watch_zoom_gesture(*this);
  if (!is_main_ && options_.on_page_menu) page_menu_ = watch_page_menu(*this);
  if (!is_main_ && options_.leave_prompt)
    leave_ = std::make_unique<LeaveQuestion>(view_, GTK_WINDOW(window_.widget()), *options_.leave_prompt);
  if (!is_main_) picture_ = std::make_unique<ViewPicture>(view_);
  // The window's own page is part of the window's chrome: no browser menu of Back, Reload
  // and the like on it, only the editing menu where text can be typed.
  if (is_main_)
    connect(view_, "context-menu",
            +[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) -> gboolean {
              return !webkit_hit_test_result_context_is_editable(hit);
            },
            nullptr);
}

GtkWebViewImpl::~GtkWebViewImpl() { detach(); }

void GtkWebViewImpl::emit(const WebViewEvent& event) {
  // A hook may add another; index rather than iterate.
  for (std::size_t i = 0; i < hooks_.size(); ++i) hooks_[i](event);
}

void GtkWebViewImpl::on_load_changed(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // Another load: a question about sending a form again no longer stands.
      close_resend();
      start_fresh_process_if_asked();
      committed_in_load_ = false;
      tls_failed_ = false;
      check_main_frame_load(webkit_web_view_get_uri(view_));
      break;
    case WEBKIT_LOAD_REDIRECTED:
      check_main_frame_load(webkit_web_view_get_uri(view_));
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // Calls are judged by the document the view has committed to, which a page's own
      // script cannot change without a new load.
      const char* uri = webkit_web_view_get_uri(view_);
      committed_url_ = uri ? uri : "";
      other_notifier_in_page_ = false;
      committed_in_load_ = true;
      note_page_committed();
      // A picture of the document left behind no longer stands for the view.
      if (picture_) picture_->forget();
      // The frames of the page left behind are gone with it.
      main_frame_check_.committed();
      if (is_main_) window_.main_document_gone();
      showing_failure_page_ = failure_page_pending_;
      failure_page_pending_ = false;
      break;
    }
    case WEBKIT_LOAD_FINISHED:
#ifdef WEFT_TEST_HOOKS
      log_load(view_, options_.label);
#endif
      if (is_main_ && window_.band_picture()) window_.band_picture()->page_loaded();
      if (is_main_)
        window_.main_view_loaded();
      else
        window_.child_view_loaded();
      if (committed_in_load_ && !showing_failure_page_) emit({WebViewEventKind::loaded});
      break;
    default:
      break;
  }
}

// The page's troubles and requests that the host answers: failed loads, an ended or stuck
// page process, notifications and the permission to show them.
void GtkWebViewImpl::watch_page() {
  connections_.push_back(on<gboolean(WebKitWebView*, WebKitLoadEvent, char*, GError*)>(
      view_, "load-failed", [this](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error) -> gboolean {
        return on_load_failed(uri, error);
      }));
  connections_.push_back(on<gboolean(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags)>(
      view_, "load-failed-with-tls-errors",
      [this](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags) -> gboolean {
        // Never accepted: the load fails, and the failure reads as an insecure connection.
        tls_failed_ = true;
        return FALSE;
      }));
  connections_.push_back(on<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
      view_, "web-process-terminated", [this](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
        failure_page_pending_ = showing_failure_page_ = false;
        note_page_process_ended();
        if (picture_) picture_->forget();
        if (is_main_) window_.main_document_gone();
        if (is_main_ && window_.band_picture()) window_.band_picture()->page_gone();
        forget_fresh_process_request();
        // Ended by our reload, which loads the page again at once.
        if (ending_for_reload_) return;
        emit({WebViewEventKind::process_ended, process_end(reason)});
      }));
  connections_.push_back(on<void(WebKitWebView*, GParamSpec*)>(
      view_, "notify::is-web-process-responsive", [this](WebKitWebView* view, GParamSpec*) {
        bool answering = webkit_web_view_get_is_web_process_responsive(view);
        // A page that stops answering right after a reload was asked never took it:
        // the reload goes ahead in a new process, as it would have on a page already stuck.
        if (!answering && reload_asked_ && g_get_monotonic_time() - reload_asked_at_ < reload_taken_bound_us) {
          (void)reload();
          return;
        }
        emit({answering ? WebViewEventKind::responsive : WebViewEventKind::unresponsive});
      }));
  // The origins that may notify were granted to the engine up front; any other page that
  // asks is refused without a prompt.
  connect(view_, "permission-request", +[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
            if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
            webkit_permission_request_deny(request);
            return TRUE;
          },
          nullptr);
  // The engine's own print request comes from a page's window.print() that the view's
  // script does not route (a frame's, of any site, with or without a click); the engine does
  // not say which frame asked, and would open a modal dialog inside its signal. Refused: a
  // page prints through the bridge, from its top-level document, while it is on show.
  connections_.push_back(on<gboolean(WebKitWebView*, WebKitPrintOperation*)>(
      view_, "print", [this](WebKitWebView*, WebKitPrintOperation*) -> gboolean {
        if (!print_request_logged_)
          g_message("%s: a print request from inside the page (a frame's) was refused; further ones are not logged",
                    options_.label.c_str());
        print_request_logged_ = true;
        return TRUE;
      }));
  connections_.push_back(on<gboolean(WebKitWebView*, WebKitNotification*)>(
      view_, "show-notification", [this](WebKitWebView*, WebKitNotification* notification) -> gboolean {
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        // The engine names no document for a notification: with a frame of another
        // origin that may notify in the page, it may be that frame's, which must not
        // speak as this page.
        if (other_notifier_in_page_) {
          if (!notification_drop_logged_)
            g_message(
                "%s: a notification was dropped: a frame of another origin that may notify is in the page, "
                "and the engine does not say which document asked; further ones are not logged",
                options_.label.c_str());
          notification_drop_logged_ = true;
          return TRUE;
        }
        if (options_.on_notification)
          options_.on_notification({text(webkit_notification_get_title(notification)),
                                    text(webkit_notification_get_body(notification)),
                                    text(webkit_notification_get_tag(notification)), caller_url()});
        // Never the engine's own: a notification goes out through the host or not at all.
        return TRUE;
      }));
}

void GtkWebViewImpl::detach() {
  if (!view_) return;
  close_resend();
  print_dialog_.reset();
  find_bar_.reset();
  notices_.reset();
  page_menu_.reset();
  // Every connection that could call back into this object goes before it does: the
  // content manager in particular is the engine's as much as ours, and a page's message
  // still on its way must find no handler of ours there.
  leave_.reset();
  picture_.reset();
  std::erase(backend_.waiting_for_cookies, this);
  connections_.clear();
  // The page tools (zoom.cpp, context_menu.cpp) connect their handlers with this view as
  // their data, for the view's whole life: they go here too.
  g_signal_handlers_disconnect_by_data(view_, this);
  if (backend_.config->global_bridge)
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        content_.get(), std::string(bridge_handler).c_str(), std::string(bridge_world).c_str());
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_));
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  view_ = nullptr;
  owned_view_.reset();
  content_.reset();
}

void GtkWebViewImpl::load() {
  PageProcessWatch watch(page_process_);
  if (!options_.own_page.empty()) {
    failure_page_pending_ = true;
    webkit_web_view_load_alternate_html(view_, options_.own_page.c_str(), options_.url.c_str(), nullptr);
    return;
  }
  load_uri(options_.url);
}

void GtkWebViewImpl::load_uri(const std::string& uri) {
  if (!is_main_ && !backend_.cookies_restored) {
    if (!deferred_uri_) backend_.waiting_for_cookies.push_back(this);
    deferred_uri_ = uri;
    return;
  }
  webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkWebViewImpl::load_deferred() {
  PageProcessWatch watch(page_process_);
  if (auto uri = std::exchange(deferred_uri_, std::nullopt)) webkit_web_view_load_uri(view_, uri->c_str());
}

void GtkWebViewImpl::ask_to_leave(std::function<void(bool)> answered) {
  if (!leave_) return answered(true);
  leave_->ask(std::move(answered));
}

const std::string& GtkWebViewImpl::window_label() const { return window_.label(); }

// The engine's own "uri" moves to an address as soon as a load of it starts; the host asks
// which document the page holds, so this is the committed one.
std::string GtkWebViewImpl::url() const { return committed_url_; }

// Our page for a failed load sits under the failed address but is not that address's
// document: it speaks for no page, so the bridge and the notifications grant it nothing.
std::string GtkWebViewImpl::caller_url() const { return showing_failure_page_ ? std::string() : committed_url_; }

bool GtkWebViewImpl::visible() const { return gtk_widget_get_visible(GTK_WIDGET(view_)); }

Status GtkWebViewImpl::show() {
  if (picture_ && !gtk_widget_get_visible(GTK_WIDGET(view_))) {
    GdkRectangle area = placement();
    picture_->shown(area.width, area.height);
  }
  gtk_widget_show(GTK_WIDGET(view_));
  if (!is_main_ && window_.take_waiting(*this, true)) load();
  return Status::success();
}

Status GtkWebViewImpl::hide() {
  if (picture_ && gtk_widget_get_visible(GTK_WIDGET(view_))) picture_->hidden();
  gtk_widget_hide(GTK_WIDGET(view_));
  return Status::success();
}

Status GtkWebViewImpl::focus() {
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return Status::success();
}

void GtkWebViewImpl::anchor_to_window() {
  window_.content_size(anchor_width_, anchor_height_);
}

Status GtkWebViewImpl::set_size(LogicalSize size) {
  if (is_main_) return make_error(ErrorKind::not_supported, "the window's own view fills the window");
  if (!(size.width >= 0 && size.height >= 0)) return make_error(ErrorKind::invalid_argument, "negative size");
  size_ = size;
  anchor_to_window();
  gtk_widget_queue_resize(GTK_WIDGET(view_));
  return Status::success();
}

Status GtkWebViewImpl::set_position(LogicalPosition position) {
  if (is_main_) return make_error(ErrorKind::not_supported, "the window's own view fills the window");
  position_ = position;
  anchor_to_window();
  gtk_widget_queue_resize(GTK_WIDGET(view_));
  return Status::success();
}

GdkRectangle GtkWebViewImpl::placement() const {
  double width = size_.width, height = size_.height;
  if (options_.resize_with_window) {
    int w = 0, h = 0;
    window_.content_size(w, h);
    width += w - anchor_width_;
    height += h - anchor_height_;
  }
  return GdkRectangle{int(std::lround(position_.x)), int(std::lround(position_.y)),
                      std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height)))};
}

GdkRectangle GtkWebViewImpl::notices_placement() const {
  GdkRectangle area = placement();
  if (is_main_) {
    // The window's own view fills the content.
    area.x = area.y = 0;
    window_.content_size(area.width, area.height);
  }
  return notices_ ? notices_->placement(area) : area;
}

NoticeArea& GtkWebViewImpl::notice_area() {
  if (!notices_) notices_ = std::make_unique<NoticeArea>(window_.overlay(), widget());
  return *notices_;
}

Status GtkWebViewImpl::show_notice(Notice notice) { return notice_area().show(std::move(notice)); }

std::string GtkWebViewImpl::title() const {
  const char* title = webkit_web_view_get_title(view_);
  return title ? title : "";
}

Status GtkWebViewImpl::set_zoom(double level) {
  if (!(level > 0)) return make_error(ErrorKind::invalid_argument, "a zoom level is above 0");
  webkit_web_view_set_zoom_level(view_, level);
  return Status::success();
}

void GtkWebViewImpl::update_rendering() {
  // An animation frame asked for in a world of our own: the page sees nothing of it.
  webkit_web_view_evaluate_javascript(view_, "requestAnimationFrame(() => {})", -1, "weft-rendering", nullptr, nullptr,
                                      nullptr, nullptr);
}

double GtkWebViewImpl::zoom() const { return webkit_web_view_get_zoom_level(view_); }

Status GtkWebViewImpl::open_find_bar() {
  if (!options_.find_bar) return make_error(ErrorKind::not_supported, "this view has no find bar");
  if (!find_bar_) {
    find_bar_ = std::make_unique<FindBar>(*this);
    notice_area().add_tool(find_bar_->widget());
  }
  find_bar_->open();
  return Status::success();
}

Status GtkWebViewImpl::find_again(FindDirection direction) {
  if (!options_.find_bar) return make_error(ErrorKind::not_supported, "this view has no find bar");
  if (!find_bar_) return open_find_bar();
  find_bar_->step(direction);
  return Status::success();
}

void GtkWebViewImpl::remove_notice(std::string_view id) {
  if (notices_) notices_->remove(id);
}

GtkWidget* GtkWebViewImpl::notice_column() const { return notices_ ? notices_->widget() : nullptr; }

GtkWidget* GtkWebViewImpl::notice_bar(std::string_view id) const { return notices_ ? notices_->bar(id) : nullptr; }

Result<LogicalPosition> GtkWebViewImpl::position() const {
  if (is_main_) return LogicalPosition{0, 0};
  GdkRectangle r = placement();
  return LogicalPosition{double(r.x), double(r.y)};
}

Result<LogicalSize> GtkWebViewImpl::size() const {
  if (is_main_) {
    int w = 0, h = 0;
    window_.content_size(w, h);
    return LogicalSize{double(w), double(h)};
  }
  GdkRectangle r = placement();
  return LogicalSize{double(r.width), double(r.height)};
}

Status GtkWebViewImpl::evaluate(std::string_view script) {
  std::string source(script);
  webkit_web_view_evaluate_javascript(view_, source.data(), gssize(source.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return Status::success();
}

Status GtkWebViewImpl::reload() {
  if ((!is_main_ && window_.take_waiting(*this, false)) || !options_.own_page.empty()) {
    load();
    return Status::success();
  }
  // Still waiting for the saved cookies: it loads when they are back.
  if (deferred_uri_) return Status::success();
  // A page that does not answer would never take the reload.
  if (!webkit_web_view_get_is_web_process_responsive(view_)) end_for_reload();
  // The engine reloads a form's answer by sending the form again; that navigation is
  // turned into a fresh load of the address (decide_resend). After an end it starts the
  // page in a new process.
  reload_asked_ = true;
  reload_asked_at_ = g_get_monotonic_time();
  PageProcessWatch watch(page_process_);
  webkit_web_view_reload(view_);
  return Status::success();
}

void GtkWebViewImpl::end_for_reload() {
  ending_for_reload_ = true;
  webkit_web_view_terminate_web_process(view_);
  ending_for_reload_ = false;
}

Status GtkWebViewImpl::load(const std::string& url) {
  if (!is_main_) window_.take_waiting(*this, false);
  PageProcessWatch watch(page_process_);
  load_uri(url);
  return Status::success();
}

Status GtkWebViewImpl::end_process() {
  webkit_web_view_terminate_web_process(view_);
  return Status::success();
}

}  // namespace weft::gtk
