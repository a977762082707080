// The web-view application layer that the host is written against: an application with
// managed state, windows and web views found by label, one command handler, a setup hook,
// and the services of the desktop (default browser, clipboard, timers on the main loop).
//
// Everything here is platform-neutral. A backend (GTK, the in-memory test backend, or a
// future macOS one) implements Backend, Window and WebView.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "weft/config.h"
#include "weft/json.h"
#include "weft/menu.h"
#include "weft/notice.h"
#include "weft/page_tools.h"
#include "weft/result.h"

namespace weft {

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

enum class WindowEventKind {
  resized,
  moved,
  close_requested,
  destroyed,
  focus_changed,
  scale_factor_changed,
  drag_drop,
  theme_changed,
};

struct WindowEvent {
  WindowEventKind kind;
  PhysicalSize size;         // resized
  PhysicalPosition position; // moved
  bool focused = false;      // focus_changed
  double scale_factor = 1;   // scale_factor_changed
  bool dark = false;         // theme_changed
};

enum class Theme { light, dark };

// A notification on the desktop, outside the window.
struct Notification {
  // Names the notification within the application: showing another with the same id
  // replaces it on the desktop.
  std::string id;
  // Plain text: a backend shows it as it is, escaped where the desktop reads markup.
  std::string title;
  std::string body;
  // Runs on the main thread when the user activates the notification (clicks it). Empty:
  // activating it only brings the application forward.
  std::function<void()> on_activate;
};

// Why a load of a view's top-level document failed, as the engine reports it.
enum class LoadError {
  cancelled,       // stopped by another load or by the user
  interrupted,     // stopped on purpose: a navigation decision, a download
  offline,         // the computer has no network
  host_not_found,  // the server's name does not resolve
  refused,         // the server cannot be connected to
  timed_out,       // the server did not answer in time
  insecure,        // the secure connection failed (certificate or TLS)
  failed,          // anything else
};

struct LoadFailure {
  std::string url;      // the address that failed
  LoadError kind = LoadError::failed;
  std::string message;  // the engine's own words
};

// Answers a failed load with a page to show in its place, or nothing to leave the view as it
// was: the page it holds stays, with whatever was typed into it, and the engine shows no
// error page of its own. A page given is shown under the failed address, so a reload tries
// that address again; it runs as a document of no origin.
using LoadFailureHook = std::function<std::optional<std::string>(const LoadFailure&)>;

// A navigation that would send a form again, as the engine reports it: a reload of the page
// that answered a form, or a step back or forward through the history onto one. Never one
// that WebView::reload starts: that one never sends a form.
struct FormResend {
  std::string url;  // where the form would be sent again
};

enum class ResendAnswer {
  send,                  // the navigation goes on: the form is sent again
  load_without_sending,  // the address is loaded afresh, without the form
  cancel,                // nothing happens: the page stays as it is
};

// Asked on the main thread, while the navigation waits; `answer` may be called later, on the
// main thread. An answer counts once, and only while the question is open: another load of
// the view, or another resend, closes it unanswered (the form is not sent). A view without
// this hook never sends a form again.
using FormResendHook = std::function<void(const FormResend&, std::function<void(ResendAnswer)> answer)>;

// A notification that a page asked to show (the Web Notifications API).
struct PageNotification {
  std::string title;
  std::string body;
  std::string tag;
  // The committed top-level document of the view that asked, as the engine reports it.
  std::string page_url;
};

using PageNotificationHook = std::function<void(const PageNotification&)>;

// How a view's prints go: the page's own print, and those the application asks for.
enum class PrintMode {
  // The print dialog, starting from the printer, paper and page setup last printed with
  // under the view's print_setup_name.
  dialog,
  // Straight to that printer, paper and page setup, with no dialog; the dialog opens only
  // while nothing is remembered yet (or what is remembered cannot be read), and what is
  // printed with there is remembered for the next print.
  without_asking,
};

// Why a view's page process ended.
enum class ProcessEnd { crashed, out_of_memory, ended_by_host };

enum class WebViewEventKind {
  process_ended,  // the page is gone until the view loads again
  unresponsive,   // the page process stopped answering
  responsive,     // it answers again
  loaded,         // a document of the view finished loading (not a page shown for a failure)
  title_changed,  // the engine reports another title for the view's document (WebView::title)
};

struct WebViewEvent {
  WebViewEventKind kind;
  ProcessEnd reason = ProcessEnd::crashed;  // process_ended
};

// Whether a navigation may go on.
enum class NavigationDecision { allow, deny };

// Where a navigation that a view's hook is asked about would load.
enum class NavigationTarget {
  // The view's own top-level document.
  main_frame,
  // A frame inside the view's page.
  subframe,
  // The engine has not said which frame yet. A backend that asks with this asks again
  // with main_frame before the main frame shows anything of that address, so a hook may
  // let an address through here that it would refuse for the main frame.
  any_frame,
  // A request for a window of its own. No second window ever opens: a request that the
  // hook allows loads in the view itself.
  new_window,
};

// Which document started a navigation, as far as the engine says. A page's own word is
// never taken for it.
enum class NavigationSource {
  // The engine does not say: the host's own loads, the history, a document that sends no
  // referrer, an address that carries none.
  unknown,
  // The view's top-level document, or a frame of the same origin: it announced the
  // navigation through the bridge, which only the top-level document can reach, or the
  // engine's referrer names its origin.
  page,
  // A document of another origin, by the engine's referrer: a frame from another site.
  other,
};

struct NavigationRequest {
  std::string_view url;  // as the engine reports it
  NavigationTarget target = NavigationTarget::main_frame;
  NavigationSource source = NavigationSource::unknown;
  // The engine says that a user's click or key press in this view started the navigation.
  // Scripts that the host evaluates run as if the user had acted; their navigations do not
  // count unless the user gave the view input a moment before.
  bool user_gesture = false;
};

using NavigationHook = std::function<NavigationDecision(const NavigationRequest&)>;

// What the user is asked when a page objects to being left as the application or its
// window closes (the page's own "beforeunload"), in the platform's own dialog. Every text
// is the host's, so that it can name the page as the user knows it.
struct LeavePrompt {
  std::string page_name;  // the page as the user knows it: "Quick Pay"
  std::string question;   // "Leave Quick Pay?"
  std::string detail;     // "Changes you made may not be saved."
  std::string stay;       // the answer that keeps everything as it was: "Stay"
  std::string leave;      // the answer that goes on: "Leave"
  // Runs just before the dialog shows, so that the host can put the page that objects on
  // show; may be empty.
  std::function<void()> before_asking;
};

// What asks the application to end.
enum class EndRequest {
  // The window's close button, its Close Window item or key.
  close_window,
  // A Quit item or key of the application's menus, or the host's own quit (App::quit).
  quit,
  // The desktop session is ending, where the platform lets an application delay that.
  session_end,
  // The system or a terminal ends the process (SIGTERM, SIGINT).
  terminate,
  // The host ends the application at once (App::exit), or it could not start.
  exit,
};

// Whether the pages that may hold the user's work are asked before the application ends
// for `request`. Asking goes through the engine's own close path, so a page that does not
// object (no "beforeunload" of its own, or one that the user never touched) is not
// noticed at all, and only one that objects brings up its LeavePrompt. Ends that nobody
// can answer (a signal, the host's own exit) never ask: they still end cleanly.
bool asks_pages_first(EndRequest request);

// What a child web view is created with.
struct WebViewOptions {
  std::string label;
  std::string url;
  // Runs at the start of every document of the view's top-level frame, before the
  // page's own scripts, and never in frames inside the page.
  std::string init_script;
  NavigationHook on_navigation;
  // When set, the view shows this page of ours instead of loading `url`, under that
  // address: like a page shown for a failed load, it speaks for no page. The view's reload
  // shows it again; only a load the page itself starts goes to the network.
  std::string own_page;
  LoadFailureHook on_load_failed;
  FormResendHook on_form_resend;
  // Pages may show notifications only from the origins in AppConfig::notification_origins;
  // the engine refuses every other origin before this is called. The engine does not say
  // which document of the page asked: while a frame of another origin that may notify is in
  // the page, its notifications are dropped rather than taken as the page's.
  PageNotificationHook on_notification;
  // When set, the print dialog opens with the printer, paper and page setup last printed
  // with under this name, and remembers the new choice in the configuration folder.
  // Letters, digits, '-' and '_' only.
  std::string print_setup_name;
  // The view has a find bar of its own (page_tools.h), which the platform's find key opens
  // while the view has the keyboard focus (Control+F here, Command+F on macOS); the page
  // never sees that key.
  bool find_bar = false;
  // The user zoomed with the pointer over the view (Control and the scroll wheel here, a
  // pinch on macOS): `steps` in (positive) or out (negative). The page never sees the
  // gesture. Without this hook the gesture is the page's.
  std::function<void(int steps)> on_zoom_gesture;
  // When set, the page's context menu holds only what works here: Back, Forward, Reload;
  // on a link Open Link (a navigation the view's hook decides, as a click), Open Link in
  // Browser, Copy Link Address; on an image Copy Image; on a selection Copy and Search the
  // Web; in a text field the editing items and the spelling suggestions; then Find… (with
  // a find bar) and Print…. The items the owner carries out come here (page_tools.h). No
  // item opens a window, saves a file or shows the engine's developer tools.
  PageMenuHook on_page_menu;
  // A print of the view's page failed after it was sent: the engine's words of why. A print
  // that the user cancels in the dialog is no failure.
  std::function<void(const std::string& message)> on_print_failed;
  // When set, the page is asked before the application or its window closes; see
  // asks_pages_first. Unset: the page is closed without being asked.
  std::optional<LeavePrompt> leave_prompt;
  bool resize_with_window = false;
  LogicalPosition position;
  LogicalSize size;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  virtual const std::string& window_label() const = 0;
  // The address of the committed top-level document.
  virtual std::string url() const = 0;
  virtual bool visible() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Result<LogicalPosition> position() const = 0;
  virtual Result<LogicalSize> size() const = 0;
  // Requests the script; never waits for it. Scripts asked of one view run in the order asked.
  virtual Status evaluate(std::string_view script) = 0;
  // Loads the view's page again from its address, and never sends a form again: the page
  // that answered a form is fetched afresh without it. A page whose process has ended is
  // loaded in a new one, and so is a page that does not answer, which is ended first (when
  // it stops answering only after the reload was asked, too): a reload is the word that what
  // the page holds may go. The view reports no process_ended for that end.
  virtual Status reload() = 0;
  // Reloads as reload() does, in a page process started afresh: what the old one held goes
  // with it. A page that answers is asked first whether it may be left, as for any reload
  // (its beforeunload); its unload handlers do not run.
  virtual Status reload_in_new_process() = 0;
  // What the view's page process holds for itself now: its resident memory that no other
  // process shares, in bytes. Fails when the platform cannot tell which process it is.
  virtual Result<std::uint64_t> page_process_memory() const = 0;
  // Loads `url` as the view's top-level document.
  virtual Status load(const std::string& url) = 0;
  // The engine's print operation for the view's page, started from the main loop soon
  // after (never inside the caller): the print dialog, with the setup remembered under
  // print_setup_name, or nothing while another print dialog of the same window is open.
  // The engine's own print requests (a page's window.print() that no script routes, a
  // frame's) are refused: the engine does not say which frame asked.
  virtual Status print() = 0;
  // How the view's prints go from now on, the page's own included; PrintMode::dialog at first.
  virtual void set_print_mode(PrintMode mode) = 0;
  // Ends the view's page process, as when it crashes; the view reports process_ended.
  virtual Status end_process() = 0;
  // Called with every event of the view, on the main thread.
  virtual void on_event(std::function<void(const WebViewEvent&)> hook) = 0;
  // Shows a notice bar at the top of the view's area, over its page, and with the view
  // only: it hides while the view is hidden. A notice with the id of one on show replaces
  // it in place; others stack below in the order shown. Fails for a notice without an id
  // or with a button without one. See notice.h.
  virtual Status show_notice(Notice notice) = 0;
  // Takes the notice `id` away without reporting a choice; nothing when none is on show.
  virtual void remove_notice(std::string_view id) = 0;
  // The title of the view's document as the engine reports it: the page chooses it.
  virtual std::string title() const = 0;
  // The scale the view draws its pages at, 1 being their own size; kept across the pages
  // the view loads from now on. Fails for a level that is not above 0.
  virtual Status set_zoom(double level) = 0;
  virtual double zoom() const = 0;
  // Opens the view's find bar over the top of its area, with the keyboard in it and its
  // text selected (the text it had when it was last closed). Fails for a view without one.
  // The bar finds as the user types, shows which match of how many is marked ("3 of 17",
  // "No matches"), goes to the next and previous match with Return and Shift+Return, and
  // closes with Escape, which gives the keyboard back to the page.
  virtual Status open_find_bar() = 0;
  // Marks the next or previous match of the find bar's text, opening the bar when it is closed.
  virtual Status find_again(FindDirection direction) = 0;
};

// A primary press in a window's content: where it is and how large the content is, in
// logical pixels, with the origin at the content's top-left corner.
struct ContentPress {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Whether a primary press moves the window; see Window::set_drag_zones.
using DragZones = std::function<bool(const ContentPress&)>;

// A colour with its opacity, each part from 0 to 1.
struct Colour {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Colour&) const = default;
};

// A small round light that a window draws itself over its own page, at the place the page
// gives: a status light that keeps breathing all day without the page drawing a frame.
// Over one period the dot swells from `rest_scale` to its full size while a ring of its
// colour, `ring_opacity` at first, spreads `ring_width` out of it and fades away; then it
// shrinks back. It moves in steps, `steps_per_second`, as the page's own animation would.
struct Beacon {
  // The dot's box in the window's content, in logical pixels; the dot fills it.
  double x = 0, y = 0, size = 0;
  // Whether the box keeps its distance from the content's right edge, rather than from
  // its left, while the window's width changes and until the page places it anew.
  bool from_right = false;
  Colour colour;
  double ring_width = 0;
  double ring_opacity = 0;
  double rest_scale = 1;
  unsigned period_ms = 2000;
  // The share of the period in which the ring spreads; the dot shrinks back in the rest.
  double spread_share = 0.7;
  unsigned steps_per_second = 10;
  // Stands still, lit at its full size, without a ring: the user asked for less motion.
  bool still = false;
  bool operator==(const Beacon&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual std::string title() const = 0;
  virtual Theme theme() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status toggle_maximize() = 0;
  // Starts a move of the window by the pointer, from the primary press that the user is
  // making in the web view `from_view`. Refused unless that view is on show and the press
  // is the window's latest and still held: a page may move the window only by a press
  // made in it, never by one made in another view. The move waits for the pointer to
  // travel the drag threshold, so a click or a double click stays the page's; a
  // full-screen window does not move.
  virtual Status start_drag(std::string_view from_view) = 0;
  // Lets the window itself move by a primary press anywhere in its content for which
  // `decide` answers true, as a native title bar does, whatever the page under the press
  // does with it and even while that page is busy or its process has stopped. The press
  // still reaches the page; the window moves only once the pointer has travelled the drag
  // threshold with the button held, and a press that the page also asks to move by
  // starts one move. An empty `decide` turns this off.
  virtual void set_drag_zones(DragZones decide) = 0;
  // Draws `beacon` over the window's own view, in place of the one on show if any; a press
  // on it reaches the page beneath. It breathes only while the window can be seen: not
  // while it is minimised or entirely covered. It belongs to the document of the window's
  // own view on show now, and goes when another document replaces it or the page's process
  // ends. Fails where the platform cannot draw one; the page then draws its own light.
  virtual Status show_beacon(const Beacon& beacon) = 0;
  virtual void hide_beacon() = 0;
  // Keeps a picture of the window's title band (the top WindowConfig::title_band_height of
  // its own view, as its page drew it, without the beacon) for the window's next start:
  // until the page of that start has drawn its first frame, the window shows the picture in
  // the band, if the band then has the same size, scale and light or dark appearance and
  // the application's own pages are the same build. The host calls this when the band
  // shows what a start shows. Fails where the platform cannot keep one.
  virtual Status keep_band_picture() = 0;
  // Takes the kept picture away: what the band shows at the next start changed after it
  // was taken (a setting the page shows in the band).
  virtual void forget_band_picture() = 0;
  // The window's own web view (it carries the window's label).
  virtual WebView* main_view() = 0;
  virtual Result<WebView*> add_child_view(WebViewOptions options) = 0;
  // Called with every event of the window, on the main thread.
  virtual void on_event(std::function<void(const WindowEvent&)> hook) = 0;
};

class App;

// Who sent a command, as the engine says; never taken from the message.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string url;  // committed top-level document of the calling view
  // The origin of the document that sent the call, as the bridge's relay reports it from a
  // script world of its own that the page cannot reach; empty where the engine itself
  // says which document a message came from. A call is refused when this is not the
  // origin of `url`: a message still on its way from a document the view has just left
  // (another site's, in another web process) is never judged as the document that
  // replaced it.
  std::string document_origin;
};

// Answers one call exactly once; it may be kept and called later on the main thread.
using Responder = std::function<void(Result<Json>)>;

struct Invocation {
  std::string command;
  Json args;  // always an object
  Caller caller;
  Responder respond;
};

// Returns false when the name matches no command; the framework then rejects the call.
using CommandHandler = std::function<bool(App&, Invocation&)>;
using SetupHook = std::function<Status(App&)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the configured windows, runs `ready` once before any other event is
  // dispatched, then dispatches events until exit. Returns the exit status, or an error
  // when the application cannot be started (including an error from `ready`).
  //
  // The application ends when the host asks (exit, quit), when its window is closed, when
  // the desktop session ends and when the process is told to (SIGTERM, SIGINT); whichever
  // way, the backend's own state (such as the saved sessions of the pages) is written
  // before it ends. On a platform whose event loop ends the process itself (AppKit's
  // terminate:), nothing after `run` is guaranteed to run: exit work belongs to the backend.
  virtual Result<int> run(App& app, const AppConfig& config, std::function<Status()> ready) = 0;
  // Ends the application with `status` at once, asking no page.
  virtual void exit(int status) = 0;
  // Ends the application with `status` the way the user's Quit does: the pages with a
  // LeavePrompt are asked first, one at a time in the order they were created, and one that
  // objects gets its prompt. The application ends once none objects or the user chose to
  // leave each that did; it goes on as it was when the user chose to stay. (On macOS the
  // same path serves applicationShouldTerminate: and windowShouldClose:.)
  virtual void quit(int status) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual WebView* webview(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual std::vector<WebView*> webviews() = 0;
  // Runs `task` on the main event-loop thread, soon, or after `delay_ms`.
  virtual void post(std::function<void()> task, unsigned delay_ms = 0) = 0;
  // Hands `uri` to the desktop's default handler; never through a shell.
  virtual Status open_uri(const std::string& uri) = 0;
  // Reads the clipboard's text; `done` gets the empty text when there is none, and when the
  // text is longer than `max_bytes`, which is then never copied into the application.
  virtual void read_clipboard_text(std::size_t max_bytes, std::function<void(std::string)> done) = 0;
  // Shows a notification on the desktop. Fails when the desktop offers no way to show one.
  virtual Status show_notification(Notification notification) = 0;
  // Installs the application's menu. A backend reports a chosen item through
  // App::menu_event, and carries out standard items itself.
  virtual Status set_menu(const MenuBar& menu) = 0;
  // Creates the status bar item with the tray's menu; chosen items go to App::menu_event.
  virtual Result<TrayPlacement> create_tray(const TrayIcon& tray) = 0;
  // Called on the main thread whenever the network changes, with whether one is available.
  virtual void on_network_change(std::function<void(bool available)> hook) = 0;
  // Whether the pages run inside the engine's sandbox. Known once the application runs;
  // where the machine cannot make the sandbox, the pages run without it rather than not at
  // all, and the backend's About panel says so.
  virtual bool pages_sandboxed() const = 0;
  // Puts the mark of the application menu's check item `id` on or off.
  virtual Status set_menu_checked(const std::string& id, bool checked) = 0;
  // How many things wait for the user, shown on the application's entry in the desktop's
  // launcher or dock where the desktop has one; 0 shows nothing.
  virtual Status set_launcher_count(unsigned count) = 0;
  // What the tray icon says when the pointer rests on it.
  virtual Status set_tray_tooltip(const std::string& text) = 0;
  // The settings the user chose (a zoom, a way of printing), kept in the configuration
  // folder across restarts. A value is read from memory; a change is written out at once,
  // whole or not at all. Setting null takes a setting away.
  virtual std::optional<Json> setting(const std::string& key) = 0;
  virtual Status set_setting(const std::string& key, Json value) = 0;
};

// The application handle that host routines receive.
class App {
 public:
  explicit App(Backend& backend) : backend_(backend) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Window* window(std::string_view label) { return backend_.window(label); }
  WebView* webview(std::string_view label) { return backend_.webview(label); }
  std::vector<Window*> windows() { return backend_.windows(); }
  std::vector<WebView*> webviews() { return backend_.webviews(); }

  template <class T>
  T* state() {
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    state_[std::type_index(typeid(T))] = std::move(value);
  }

  void post(std::function<void()> task, unsigned delay_ms = 0) { backend_.post(std::move(task), delay_ms); }
  void exit(int status) { backend_.exit(status); }
  void quit(int status) { backend_.quit(status); }
  Status open_uri(const std::string& uri) { return backend_.open_uri(uri); }
  void read_clipboard_text(std::size_t max_bytes, std::function<void(std::string)> done) {
    backend_.read_clipboard_text(max_bytes, std::move(done));
  }
  Status show_notification(Notification notification) { return backend_.show_notification(std::move(notification)); }
  void on_network_change(std::function<void(bool)> hook) { backend_.on_network_change(std::move(hook)); }
  bool pages_sandboxed() const { return backend_.pages_sandboxed(); }
  Status set_menu_checked(const std::string& id, bool checked) { return backend_.set_menu_checked(id, checked); }
  Status set_launcher_count(unsigned count) { return backend_.set_launcher_count(count); }
  Status set_tray_tooltip(const std::string& text) { return backend_.set_tray_tooltip(text); }
  std::optional<Json> setting(const std::string& key) { return backend_.setting(key); }
  Status set_setting(const std::string& key, Json value) { return backend_.set_setting(key, std::move(value)); }

  Status set_menu(const MenuBar& menu) { return backend_.set_menu(menu); }
  // Creates the tray icon and registers its handler as a menu handler.
  Result<TrayPlacement> create_tray(TrayIcon tray);
  // Every menu event, of the application menu and of the tray alike, goes to each handler
  // in the order they were registered; a handler acts on its own ids only.
  void on_menu_event(MenuHandler handler) { menu_handlers_.push_back(std::move(handler)); }
  // Called by the backend, on the main thread, with the id of the chosen item.
  void menu_event(const std::string& id);
  std::size_t menu_handler_count() const { return menu_handlers_.size(); }

  const AppConfig& config() const { return config_; }
  const CommandHandler& command_handler() const { return handler_; }

 private:
  friend class Builder;
  Backend& backend_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  CommandHandler handler_;
  AppConfig config_;
  std::vector<MenuHandler> menu_handlers_;
};

class Builder {
 public:
  template <class T>
  Builder& manage(T value) {
    state_.emplace_back(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    return *this;
  }
  Builder& command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  // Runs the application on `backend` until it exits; see Backend::run.
  Result<int> run(Backend& backend, AppConfig config);

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state_;
  CommandHandler handler_;
  SetupHook setup_;
};

// Runs `task` on a new thread with a stack of `stack_bytes` and waits for it. Fails when
// the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& task);

}  // namespace weft
