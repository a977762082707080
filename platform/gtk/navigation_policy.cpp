// The navigation policy of one view: every navigation decision the engine asks for goes to
// the view's hook, and the main frame's own load is checked again once the engine says it
// is the main frame's.
#include <libsoup/soup.h>

#include <algorithm>

#include "gtk_internal.h"
#include "weft/bridge.h"
#include "weft/download.h"
#include "weft/url.h"

namespace weft::gtk {
namespace {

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

bool is_own_asset(const char* uri) {
  return uri && g_str_has_prefix(uri, (std::string(asset_origin) + "/").c_str());
}

}  // namespace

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
gboolean GtkWebViewImpl::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (is_main_ || !options_.on_navigation) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    bool main = webkit_response_policy_decision_is_main_frame_main_resource(response);
    if (!main && uri) note_frame(uri);
    NavigationRequest asked{uri ? uri : "", main ? NavigationTarget::main_frame : NavigationTarget::subframe};
    bool refused = false;
    if (main && uri) {
      // A load that was stopped when it started is refused without asking twice; otherwise
      // with what the engine said of the navigation when it was decided, if the main
      // frame's start did not take it already.
      std::optional<MainFrameCheck::LetThrough> let = main_frame_check_.main_frame_response(uri);
      refused = !let;
      if (let) {
        asked.source = let->source;
        asked.user_gesture = let->user_gesture;
      }
    }
    if (!refused && ask(asked)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_in_place(action);
  } else {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The first navigation after our reload is the reload's own.
    bool by_reload = std::exchange(reload_asked_, false);
    note_navigation_for_fresh_process(uri, by_reload);
    bool allowed = false;
    if (is_main_) {
      // The window's own page stays on the application's pages.
      allowed = is_own_asset(uri);
    } else {
      NavigationRequest request = request_for(action, uri, NavigationTarget::any_frame);
      allowed = ask(request);
      if (allowed) main_frame_check_.let_through({uri ? uri : "", request.source, request.user_gesture});
    }
    if (allowed) {
      if (!resends_form(action)) return FALSE;  // the engine's default: go on
      decide_resend(decision, uri ? uri : "", by_reload);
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
  held_resend_ = retain(decision);
  const std::uint64_t question = resend_question_;
  options_.on_form_resend({uri}, [this, alive = std::weak_ptr<bool>(alive_), question, uri](ResendAnswer answer) {
    if (alive.expired() || question != resend_question_ || !held_resend_) return;
    Ref<WebKitPolicyDecision> held = std::move(held_resend_);
    ++resend_question_;
    if (answer == ResendAnswer::send)
      webkit_policy_decision_use(held.get());
    else
      webkit_policy_decision_ignore(held.get());
    if (answer == ResendAnswer::load_without_sending) webkit_web_view_load_uri(view_, uri.c_str());
  });
}

void GtkWebViewImpl::close_resend() {
  ++resend_question_;
  if (!held_resend_) return;
  webkit_policy_decision_ignore(held_resend_.get());
  held_resend_.reset();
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

void GtkWebViewImpl::check_main_frame_load(const char* uri) {
  if (is_main_ || !uri) return;
  // Only what the hook was asked about is asked again; a load that no navigation decision
  // came before has nothing to be asked about twice.
  std::optional<MainFrameCheck::LetThrough> asked = main_frame_check_.main_frame_load(uri);
  if (!asked) return;
  // The engine turns this one into its https address before anything is requested, and
  // that address is asked about in turn.
  if (backend_.upgraded_by_engine(uri)) return;
  if (ask({uri, NavigationTarget::main_frame, asked->source, asked->user_gesture})) return;
  main_frame_check_.refused(uri);
  // Stopping a provisional load leaves the committed page as it was.
  webkit_web_view_stop_loading(view_);
}

bool GtkWebViewImpl::may_download(const std::string& request) {
  if (is_main_) return false;
  // A download link the page followed was a navigation first: what the engine said of it.
  std::optional<MainFrameCheck::LetThrough> asked = main_frame_check_.download(request);
  return weft::may_download(request, options_.url, asked && asked->user_gesture);
}

}  // namespace weft::gtk
