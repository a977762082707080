// One WebKitWebView. Each view has a content manager of its own, so that a message from a
// page tells the host which view sent it.
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "gtk_internal.h"
#include "page_process.h"
#include "weft/bridge.h"
#include "weft/download.h"
#include "weft/url.h"

namespace weft::gtk {
namespace {

// Hidden views keep running at full rate: a portal that polls must keep polling behind
// another tab, and the window's own page keeps its clipboard check going while the window
// is minimised or covered.
void keep_running_when_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// Every view draws its pages without the engine's GL compositing. On a machine without a
// GPU that compositing runs in software, and it redraws a view's whole area for every
// animation frame: the title bar's breathing dot alone kept more than one core busy. Drawn
// without it, a frame repaints only what changed, each web process holds less memory, and
// the band still looks the same (its blur only ever had the flat page colour behind it).
// Set per view: the process-wide switch of the environment breaks the band's drawing.
void draw_without_compositing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// When WEFT_LOAD_LOG names a file, every finished load appends a line to it: the view's
// label, then the page's own figures as wall-clock milliseconds since the epoch (when its
// load event ended, and when it first painted content, or 0 for a view not on show). A
// benchmark compares them with the time it started the process, and reads a browser's pages
// the same way. Measured in a world of its own, so that the page cannot see or alter it.
void log_load(WebKitWebView* view, const std::string& label) {
  const char* path = g_getenv("WEFT_LOAD_LOG");
  if (!path || !*path) return;
  static constexpr const char* measure = R"JS(
    const paint = () => performance.getEntriesByName('first-contentful-paint')[0];
    for (let i = 0; i < 100 && !paint() && !document.hidden; i++) await new Promise(r => setTimeout(r, 20));
    const p = paint();
    return [performance.timing.loadEventEnd, p ? performance.timeOrigin + p.startTime : 0].join(' ');
  )JS";
  webkit_web_view_call_async_javascript_function(
      view, measure, -1, nullptr, "weft-measure", nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> label(static_cast<std::string*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value) return;
        g_autofree char* text = jsc_value_to_string(value);
        g_object_unref(value);
        if (FILE* out = std::fopen(g_getenv("WEFT_LOAD_LOG"), "a")) {
          std::fprintf(out, "%s %s\n", label->c_str(), text);
          std::fclose(out);
        }
      },
      new std::string(label));
}

ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return ProcessEnd::out_of_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return ProcessEnd::ended_by_host;
    default: return ProcessEnd::crashed;
  }
}

// The engine's error in the platform's terms. The network monitor's word comes first: with
// no network every failure reads as being offline.
LoadError load_error(const GError* error, bool tls_failed) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return LoadError::cancelled;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return LoadError::cancelled;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR)
    return LoadError::interrupted;
  if (!g_network_monitor_get_network_available(g_network_monitor_get_default())) return LoadError::offline;
  if (tls_failed || error->domain == G_TLS_ERROR) return LoadError::insecure;
  if (error->domain == G_RESOLVER_ERROR) return LoadError::host_not_found;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_PROXY_FAILED:
        return LoadError::refused;
      case G_IO_ERROR_TIMED_OUT: return LoadError::timed_out;
      case G_IO_ERROR_NOT_CONNECTED: return LoadError::offline;
      default: break;
    }
  }
  return LoadError::failed;
}

// A navigation that would send a form again. The engine names a resubmission as such when
// it reloads or goes back to a form's answer; after a page process has ended, it reloads that
// answer as a plain POST instead.
bool resends_form(WebKitNavigationAction* action) {
  WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  if (type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) return true;
  const char* method = webkit_uri_request_get_http_method(webkit_navigation_action_get_request(action));
  return type != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED && !webkit_navigation_action_is_redirect(action) &&
         g_strcmp0(method, "POST") == 0;
}

// How long after a reload was asked a page that stops answering is taken to be one that
// never took it: the engine says so about 3 s after the reload went unanswered.
constexpr gint64 reload_taken_bound_us = 10 * G_USEC_PER_SEC;

bool is_own_asset(const char* uri) {
  return uri && g_str_has_prefix(uri, (std::string(asset_origin) + "/").c_str());
}

}  // namespace

GtkWebViewImpl::GtkWebViewImpl(GtkBackend::Impl& backend, GtkWindowImpl& window, WebViewOptions options, bool is_main)
    : backend_(backend), window_(window), options_(std::move(options)), is_main_(is_main) {
  content_ = webkit_user_content_manager_new();
  if (backend_.config->global_bridge) install_bridge();
  if (!options_.init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(options_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  keep_running_when_hidden(settings);
  draw_without_compositing(settings);
  if (g_getenv("WEFT_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.context, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);
  position_ = options_.position;
  size_ = options_.size;
  anchor_to_window();

  connect(view_, "decide-policy", on_decide_policy, this);
  connect(view_, "load-changed", +[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     static_cast<GtkWebViewImpl*>(p)->on_load_changed(event);
                   },
                   this);
  watch_page();
  // No second window ever opens. `window.open` reaches the host only here, with no
  // decision before it; the view's hook decides what becomes of the address.
  connect(view_, "create", +[](WebKitWebView*, WebKitNavigationAction* action, gpointer p) -> GtkWidget* {
                     static_cast<GtkWebViewImpl*>(p)->open_in_place(action);
                     return nullptr;
                   },
                   this);
  auto on_press = +[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
    auto* self = static_cast<GtkWebViewImpl*>(p);
    self->note_input();
    if (e->type == GDK_BUTTON_PRESS) self->last_press = Press{e->button, e->x_root, e->y_root, e->time};
    return FALSE;
  };
  connect(view_, "button-press-event", on_press, this);
  connect(view_, "key-press-event", +[](GtkWidget*, GdkEventKey*, gpointer p) -> gboolean {
            static_cast<GtkWebViewImpl*>(p)->note_input();
            return FALSE;
          },
          this);
  connect(view_, "notify::title", +[](WebKitWebView*, GParamSpec*, gpointer p) {
            static_cast<GtkWebViewImpl*>(p)->emit({WebViewEventKind::title_changed});
          },
          this);
  watch_page_keys(*this);
  if (options_.on_zoom_gesture) watch_zoom_gesture(*this);
  if (!is_main_ && options_.on_page_menu) page_menu_ = watch_page_menu(*this);
  if (!is_main_ && options_.leave_prompt)
    leave_ = std::make_unique<LeaveQuestion>(view_, GTK_WINDOW(window_.widget()), *options_.leave_prompt);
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
      if (is_main_) window_.main_document_gone();
      showing_failure_page_ = failure_page_pending_;
      failure_page_pending_ = false;
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      log_load(view_, options_.label);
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

bool GtkWebViewImpl::on_load_failed(const char* uri, GError* error) {
  // The main frame asked for an address the engine cannot show (a mail or telephone
  // address the hook let through): now it is known to be the main frame's, the hook is
  // asked again, and the page stays as it was.
  if (!is_main_ && uri && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
    if (std::optional<LetThrough> asked = take_let_through(uri)) {
      (void)ask({uri, NavigationTarget::main_frame, asked->source, asked->user_gesture});
      return true;
    }
  }
  if (!options_.on_load_failed) return false;
  LoadFailure failure{uri ? uri : "", load_error(error, tls_failed_), error->message ? error->message : ""};
  std::optional<std::string> page = options_.on_load_failed(failure);
  // Handled either way: without a page of the hook's, the view keeps what it shows.
  if (!page) return true;
  // Shown under the failed address, so that a reload or a restart goes back to it. With no
  // base address the page is a document of no origin: it reaches nothing of the portal's.
  failure_page_pending_ = true;
  webkit_web_view_load_alternate_html(view_, page->c_str(), failure.url.c_str(), nullptr);
  return true;
}

// The page's troubles and requests that the host answers: failed loads, an ended or stuck
// page process, notifications and the permission to show them.
void GtkWebViewImpl::watch_page() {
  connect(view_, "load-failed", +[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer p) -> gboolean {
            return static_cast<GtkWebViewImpl*>(p)->on_load_failed(uri, error);
          },
          this);
  connect(view_, "load-failed-with-tls-errors",
          +[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer p) -> gboolean {
            // Never accepted: the load fails, and the failure reads as an insecure connection.
            static_cast<GtkWebViewImpl*>(p)->tls_failed_ = true;
            return FALSE;
          },
          this);
  connect(view_, "web-process-terminated", +[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
            auto* self = static_cast<GtkWebViewImpl*>(p);
            self->failure_page_pending_ = self->showing_failure_page_ = false;
            if (self->is_main_) self->window_.main_document_gone();
            self->forget_fresh_process_request();
            // Ended by our reload, which loads the page again at once.
            if (self->ending_for_reload_) return;
            self->emit({WebViewEventKind::process_ended, process_end(reason)});
          },
          this);
  connect(view_, "notify::is-web-process-responsive", +[](WebKitWebView* view, GParamSpec*, gpointer p) {
            auto* self = static_cast<GtkWebViewImpl*>(p);
            bool answering = webkit_web_view_get_is_web_process_responsive(view);
            // A page that stops answering right after a reload was asked never took it:
            // the reload goes ahead in a new process, as it would have on a page already stuck.
            if (!answering && self->reload_asked_ &&
                g_get_monotonic_time() - self->reload_asked_at_ < reload_taken_bound_us) {
              (void)self->reload();
              return;
            }
            self->emit({answering ? WebViewEventKind::responsive : WebViewEventKind::unresponsive});
          },
          this);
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
  connect(view_, "print", +[](WebKitWebView*, WebKitPrintOperation*, gpointer p) -> gboolean {
            auto* self = static_cast<GtkWebViewImpl*>(p);
            if (!self->print_request_logged_)
              g_message("%s: a print request from inside the page (a frame's) was refused; further ones are not logged",
                        self->options_.label.c_str());
            self->print_request_logged_ = true;
            return TRUE;
          },
          this);
  connect(view_, "show-notification", +[](WebKitWebView*, WebKitNotification* notification, gpointer p) -> gboolean {
            auto* self = static_cast<GtkWebViewImpl*>(p);
            auto text = [](const char* s) { return std::string(s ? s : ""); };
            // The engine names no document for a notification: with a frame of another
            // origin that may notify in the page, it may be that frame's, which must not
            // speak as this page.
            if (self->other_notifier_in_page_) {
              if (!self->notification_drop_logged_)
                g_message("%s: a notification was dropped: a frame of another origin that may notify is in the page, "
                          "and the engine does not say which document asked; further ones are not logged",
                          self->options_.label.c_str());
              self->notification_drop_logged_ = true;
              return TRUE;
            }
            if (self->options_.on_notification)
              self->options_.on_notification({text(webkit_notification_get_title(notification)),
                                              text(webkit_notification_get_body(notification)),
                                              text(webkit_notification_get_tag(notification)), self->caller_url()});
            // Never the engine's own: a notification goes out through the host or not at all.
            return TRUE;
          },
          this);
}

void GtkWebViewImpl::detach() {
  if (!view_) return;
  close_resend();
  find_bar_.reset();
  notices_.reset();
  page_menu_.reset();
  // Every connection that could call back into this object goes before it does: the
  // content manager in particular is the engine's as much as ours, and a page's message
  // still on its way must find no handler of ours there.
  leave_.reset();
  std::erase(backend_.waiting_for_cookies, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  if (backend_.config->global_bridge)
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, std::string(bridge_handler).c_str(),
                                                                           std::string(bridge_world).c_str());
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_));
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
  g_clear_object(&view_);
  g_clear_object(&content_);
}

void GtkWebViewImpl::install_bridge() {
  std::string world(bridge_world), handler(bridge_handler);
  // The handler lives in a private world of the top-level frame: page script and frames
  // cannot post to it, and the engine tells us which view a message came from.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), world.c_str());
  std::string world_source(bridge_world_script()), page_source(bridge_page_script());
  WebKitUserScript* relay = webkit_user_script_new_for_world(world_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                             nullptr, nullptr);
  WebKitUserScript* globals = webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_content_manager_add_script(content_, globals);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(globals);
  std::string signal = "script-message-with-reply-received::" + handler;
  connect(content_, signal.c_str(),
          +[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) -> gboolean {
            static_cast<GtkWebViewImpl*>(p)->on_message(value, reply);
            return TRUE;
          },
          this);
}

void GtkWebViewImpl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The relay posts the origin of its document and the page's request text as it is, and
  // for an announced navigation the word "navigate" after them; anything else is not a
  // request.
  g_autofree char* origin = nullptr;
  g_autofree char* text = nullptr;
  bool navigation = false;
  if (jsc_value_is_array(value)) {
    JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* second = jsc_value_object_get_property_at_index(value, 1);
    JSCValue* third = jsc_value_object_get_property_at_index(value, 2);
    if (jsc_value_is_string(first) && jsc_value_is_string(second)) {
      origin = jsc_value_to_string(first);
      text = jsc_value_to_string(second);
    }
    if (jsc_value_is_string(third)) {
      g_autofree char* kind = jsc_value_to_string(third);
      navigation = g_strcmp0(kind, "navigate") == 0;
    }
    g_object_unref(first);
    g_object_unref(second);
    g_object_unref(third);
  }
  if (navigation) {
    if (origin && text) on_announced(origin, text);
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return;
  }
  std::string_view message = text ? std::string_view(text) : std::string_view("(not a request)");
  // An empty report would leave the document unchecked; "null" matches no committed page.
  Caller caller{window_.label(), options_.label, caller_url(), origin && *origin ? origin : "null"};
  // The reply may go out later (a clipboard read); hold it and its script context until then.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto respond = [reply, context](Result<Json> result) {
    if (result) {
      std::string json = json_text(*result);
      JSCValue* answer = jsc_value_new_from_json(context, json.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  dispatch_message(*backend_.app, message, std::move(caller), std::move(respond));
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

// The navigation decision of WebKitGTK carries no frame: a link in the page and a link in
// a courier widget inside it look the same there. Only the main frame's own events say
// which frame is meant: its provisional load starting or being redirected, its failure,
// and the decision on its response. So a navigation decision is asked as `any_frame`, where
// the hook lets through what a frame may load; the main frame is asked about again when its
// load starts or is redirected, which is stopped there when the hook refuses it, when the
// engine fails it for an address it cannot show (a mail address), and once more at its
// response, which nothing reaches the page without passing.
//
// The cost: for an address that the main frame may not load but a frame may (another
// host), the engine has already sent its request when the load is stopped, so that host
// sees one request from the view before the address goes where the hook sends it. A
// web-process extension could stop it earlier, at the price of a module loaded into every
// web process; addresses that make no request (about:blank, about:srcdoc, blob:) start
// with no address the main frame can be judged by, so the hook lets them through. The
// portals' own hosts are reached over https only (https_only.cpp), so no plain http request
// to them ever leaves.
gboolean GtkWebViewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (self->is_main_ || !self->options_.on_navigation) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    bool main = webkit_response_policy_decision_is_main_frame_main_resource(response);
    if (!main && uri) self->note_frame(uri);
    // A load that was stopped when it started is refused without asking twice.
    bool refused = main && uri && self->refused_main_frame_url_ == uri;
    NavigationRequest asked{uri ? uri : "", main ? NavigationTarget::main_frame : NavigationTarget::subframe};
    // What the engine said of the navigation when it was decided, if the main frame's start
    // did not take it already.
    std::optional<LetThrough> let = main && uri ? self->take_let_through(uri) : std::nullopt;
    if (let) {
      asked.source = let->source;
      asked.user_gesture = let->user_gesture;
    }
    if (!refused && self->ask(asked)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    self->open_in_place(action);
  } else {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The first navigation after our reload is the reload's own.
    bool by_reload = std::exchange(self->reload_asked_, false);
    self->note_navigation_for_fresh_process(uri, by_reload);
    bool allowed = false;
    if (self->is_main_) {
      // The window's own page stays on the application's pages.
      allowed = is_own_asset(uri);
    } else {
      NavigationRequest request = self->request_for(action, uri, NavigationTarget::any_frame);
      allowed = self->ask(request);
      if (allowed) self->remember_let_through({uri ? uri : "", request.source, request.user_gesture});
    }
    if (allowed) {
      if (!resends_form(action)) return FALSE;  // the engine's default: go on
      self->decide_resend(decision, uri ? uri : "", by_reload);
      return TRUE;
    }
  }
  // Refused explicitly: an address left to the engine's default (an action link) would
  // replace the page with a blank one.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWebViewImpl::decide_resend(WebKitPolicyDecision* decision, const std::string& uri, bool by_reload) {
  close_resend();
  if (by_reload || !options_.on_form_resend) {
    webkit_policy_decision_ignore(decision);
    // Our reload loads the address afresh, as a new request without the form.
    if (by_reload) webkit_web_view_load_uri(view_, uri.c_str());
    return;
  }
  // The navigation waits, with the page as it is, until the user answers.
  held_resend_ = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  const std::uint64_t question = resend_question_;
  options_.on_form_resend({uri}, [this, alive = std::weak_ptr<bool>(alive_), question, uri](ResendAnswer answer) {
    if (alive.expired() || question != resend_question_ || !held_resend_) return;
    WebKitPolicyDecision* held = std::exchange(held_resend_, nullptr);
    ++resend_question_;
    if (answer == ResendAnswer::send)
      webkit_policy_decision_use(held);
    else
      webkit_policy_decision_ignore(held);
    g_object_unref(held);
    if (answer == ResendAnswer::load_without_sending) webkit_web_view_load_uri(view_, uri.c_str());
  });
}

void GtkWebViewImpl::close_resend() {
  ++resend_question_;
  if (!held_resend_) return;
  webkit_policy_decision_ignore(held_resend_);
  g_clear_object(&held_resend_);
}

bool GtkWebViewImpl::ask(const NavigationRequest& request) {
  return !options_.on_navigation || options_.on_navigation(request) == NavigationDecision::allow;
}

void GtkWebViewImpl::note_input() { last_input_us_ = g_get_monotonic_time(); }

void GtkWebViewImpl::note_frame(const char* uri) {
  const std::string origin = document_origin_of(uri);
  if (origin == document_origin_of(committed_url_)) return;
  const auto& notifiers = backend_.config->notification_origins;
  if (std::find(notifiers.begin(), notifiers.end(), origin) != notifiers.end()) other_notifier_in_page_ = true;
}

NavigationRequest GtkWebViewImpl::request_for(WebKitNavigationAction* action, const char* uri,
                                              NavigationTarget target) {
  NavigationRequest request{uri ? uri : "", target};
  // The engine counts every script the host evaluates as the user's doing, and carries a
  // gesture on through timers and messages to frames: a gesture counts only when the user
  // pressed a button or a key in this view a moment before.
  constexpr gint64 input_bound_us = 1000 * 1000;
  request.user_gesture = webkit_navigation_action_is_user_gesture(action) && last_input_us_ != 0 &&
                         g_get_monotonic_time() - last_input_us_ < input_bound_us;
  const std::string own = document_origin_of(committed_url_);
  // A navigation the page announced through the bridge, which no frame of another site can
  // reach, a moment before.
  std::optional<Url> target_url = uri ? parse_url(uri) : std::nullopt;
  constexpr gint64 announce_bound_us = 2 * 1000 * 1000;
  const gint64 now = g_get_monotonic_time();
  std::erase_if(announced_, [&](const auto& entry) { return now - entry.second > announce_bound_us; });
  if (target_url) {
    auto it = std::find_if(announced_.begin(), announced_.end(),
                           [&](const auto& entry) { return entry.first == target_url->href(); });
    if (it != announced_.end()) {
      announced_.erase(it);
      request.source = NavigationSource::page;
      return request;
    }
  }
  // Otherwise the engine's referrer: the origin of the document that started the
  // navigation, which a document may withhold but never give as another's.
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (referrer && *referrer)
    request.source = document_origin_of(referrer) == own && own != "null" ? NavigationSource::page
                                                                          : NavigationSource::other;
  return request;
}

void GtkWebViewImpl::on_announced(const std::string& origin, const std::string& url) {
  // Only the document the view holds announces: a message still on its way from a page the
  // view has left is not this page's word.
  if (is_main_ || origin != document_origin_of(committed_url_) || origin == "null") return;
  std::optional<Url> base = parse_url(committed_url_);
  std::optional<Url> target = parse_url(url, base ? &*base : nullptr);
  if (!target) return;
  constexpr std::size_t kept = 8;
  if (announced_.size() == kept) announced_.pop_front();
  announced_.emplace_back(target->href(), g_get_monotonic_time());
}

void GtkWebViewImpl::open_in_place(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  if (is_main_ || !request) return;
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && ask(request_for(action, uri, NavigationTarget::new_window))) webkit_web_view_load_request(view_, request);
}

void GtkWebViewImpl::remember_let_through(LetThrough entry) {
  // Frames of a busy page navigate too; a few addresses are enough to find the main
  // frame's among them when its load starts.
  constexpr std::size_t kept = 16;
  if (let_through_.size() == kept) let_through_.erase(let_through_.begin());
  let_through_.push_back(std::move(entry));
}

std::optional<GtkWebViewImpl::LetThrough> GtkWebViewImpl::take_let_through(std::string_view uri) {
  auto it = std::find_if(let_through_.begin(), let_through_.end(), [&](const LetThrough& e) { return e.uri == uri; });
  if (it == let_through_.end()) return std::nullopt;
  LetThrough entry = std::move(*it);
  let_through_.erase(it);
  return entry;
}

void GtkWebViewImpl::check_main_frame_load(const char* uri) {
  if (is_main_ || !uri) return;
  refused_main_frame_url_.clear();
  // Only what the hook was asked about is asked again; a load that no navigation decision
  // came before has nothing to be asked about twice.
  std::optional<LetThrough> asked = take_let_through(uri);
  if (!asked) return;
  // The engine turns this one into its https address before anything is requested, and
  // that address is asked about in turn.
  if (backend_.upgraded_by_engine(uri)) return;
  if (ask({uri, NavigationTarget::main_frame, asked->source, asked->user_gesture})) return;
  refused_main_frame_url_ = uri;
  // Stopping a provisional load leaves the committed page as it was.
  webkit_web_view_stop_loading(view_);
}

bool GtkWebViewImpl::may_download(const std::string& request) {
  if (is_main_) return false;
  // A download link the page followed was a navigation first: what the engine said of it.
  std::optional<LetThrough> asked = take_let_through(request);
  return weft::may_download(request, options_.url, asked && asked->user_gesture);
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
  gtk_widget_show(GTK_WIDGET(view_));
  if (!is_main_ && window_.take_waiting(*this, true)) load();
  return Status::success();
}

Status GtkWebViewImpl::hide() {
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

Status GtkWebViewImpl::print() {
  // Never inside the caller, which may be an engine signal (a page's bridge call): the
  // dialog runs a loop of its own, and the engine's signal must not wait on it.
  GtkBackend::Impl* backend = &backend_;
  backend_.owner.post([backend, label = options_.label] {
    if (GtkWebViewImpl* view = backend->find_view_impl(label)) view->print_now();
  });
  return Status::success();
}

void GtkWebViewImpl::print_now() {
  const std::string& folder = backend_.print_folder();
  std::string setup = folder.empty() ? print_setup_file(backend_.config_dir, options_.print_setup_name) : "";
  const bool unasked = folder.empty() && print_mode_ == PrintMode::without_asking;
  // One dialog per window at a time: a page that asks again while one is open (a loop)
  // stacks no second dialog over it.
  if (folder.empty() && window_.print_dialog_open) {
    if (!window_.print_refusal_logged)
      g_message("%s: a print dialog is open already; requests to print again are refused until it closes",
                options_.label.c_str());
    window_.print_refusal_logged = true;
    return;
  }
  // Without the dialog, one print at a time per view for the same reason.
  if (unasked && print_in_flight_) {
    if (!print_in_flight_logged_)
      g_message("%s: a print is being sent already; requests to print again are refused until it is sent",
                options_.label.c_str());
    print_in_flight_logged_ = true;
    return;
  }
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  // Its end is reported to the view by its label, as the view may be gone by then.
  auto* label = new std::string(options_.label);
  g_object_set_data_full(G_OBJECT(operation), "weft-label", label, [](gpointer p) { delete static_cast<std::string*>(p); });
  // "finished" follows a failure and reports it.
  connect(operation, "failed", +[](WebKitPrintOperation* op, GError* error, gpointer) {
                     g_warning("printing failed: %s", error->message);
                     g_object_set_data_full(G_OBJECT(op), "weft-failure", g_strdup(error->message), g_free);
                   },
                   nullptr);
  GtkBackend::Impl* backend = &backend_;
  connect(operation, "finished", +[](WebKitPrintOperation* op, gpointer data) {
                     auto* backend = static_cast<GtkBackend::Impl*>(data);
                     g_object_set_data(G_OBJECT(op), "weft-finished", GINT_TO_POINTER(1));
                     const auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(op), "weft-label"));
                     const char* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(op), "weft-failure"));
                     if (GtkWebViewImpl* view = label ? backend->find_view_impl(*label) : nullptr)
                       view->print_ended(failure ? failure : "");
                     g_object_unref(op);
                   },
                   backend);
  if (folder.empty()) {
    // The setup last printed with under the view's name; without asking, a print goes
    // straight to it, and the dialog opens only while there is none.
    const bool remembered = restore_print_setup(operation, setup);
    if (unasked && remembered) {
      GtkPrintSettings* settings = gtk_print_settings_copy(webkit_print_operation_get_print_settings(operation));
      // The remembered setup names no file (it is never read from there): a print to the
      // file printer lands under a fresh name of ours, other printers ignore it.
      const std::string uri = unasked_print_uri(options_.print_setup_name);
      if (!uri.empty()) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      webkit_print_operation_set_print_settings(operation, settings);
      g_object_unref(settings);
      print_in_flight_ = true;
      webkit_print_operation_print(operation);
      return;
    }
    g_object_ref(operation);  // ours, across the dialog
    window_.print_dialog_open = true;
    WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_.widget()));
    window_.print_dialog_open = window_.print_refusal_logged = false;
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
      remember_print_setup(operation, setup);
    } else if (!g_object_get_data(G_OBJECT(operation), "weft-finished")) {
      // A cancelled dialog starts no job, so "finished" never releases the operation.
      g_object_unref(operation);
    }
    g_object_unref(operation);
    return;
  }
  // Printing to a file, without a dialog.
  std::string name = options_.label + "-" + std::to_string(++print_count_) + ".pdf";
  g_autofree char* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
  g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  webkit_print_operation_print(operation);
}

void GtkWebViewImpl::print_ended(const std::string& failure) {
  print_in_flight_ = print_in_flight_logged_ = false;
  if (!failure.empty() && options_.on_print_failed) options_.on_print_failed(failure);
}

}  // namespace weft::gtk
