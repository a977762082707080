// Shared between the GTK backend's files; not part of its public interface.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "owned.h"
#include "page_process.h"
#include "returned_keys.h"
#include "session_cookies.h"
#include "view_picture.h"
#include "weft/gtk/backend.h"
#include "weft/main_frame_check.h"

namespace weft::gtk {

class GtkWindowImpl;
class BeaconLight;
class BandPicture;

// Reads the clipboard's text for the application (clipboard.cpp): never more of it than
// asked for, and only once for each new content of the clipboard.
class ClipboardReader : public std::enable_shared_from_this<ClipboardReader> {
 public:
  ClipboardReader();
  ~ClipboardReader();
  ClipboardReader(const ClipboardReader&) = delete;
  ClipboardReader& operator=(const ClipboardReader&) = delete;
  void read(std::size_t max_bytes, std::function<void(std::string)> done);

 private:
  void start();
  void arrived(const char* data, gssize length, bool utf8_checked);

  GtkClipboard* clipboard_ = nullptr;
  Connection owner_change_;
  // Whether the clipboard's owner can tell us of a change; without that nothing is kept.
  bool notified_ = false;
  // What the last read found, while the clipboard has not changed since: its length,
  // and the text itself when it was short enough for the reader that asked.
  bool known_ = false;
  std::size_t length_ = 0;
  std::size_t held_up_to_ = 0;
  std::string text_;
  unsigned changes_ = 0, changes_at_start_ = 0;
  bool reading_ = false;
  std::vector<std::pair<std::size_t, std::function<void(std::string)>>> waiting_;
};

// Asks the page in a view whether it may be left, through the engine's own close path: the
// page's "beforeunload" has its say, and one that objects gets the view's LeavePrompt in a
// dialog of ours (leave.cpp).
class LeaveQuestion {
 public:
  LeaveQuestion(WebKitWebView* view, GtkWindow* parent, LeavePrompt prompt);
  ~LeaveQuestion();
  LeaveQuestion(const LeaveQuestion&) = delete;
  LeaveQuestion& operator=(const LeaveQuestion&) = delete;

  // `answered` gets true when the page may be left: it did not object, or the user chose to
  // leave it; false when the user chose to stay. It is not called once this object is gone.
  void ask(std::function<void(bool)> answered);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The application menu and the tray (menu.cpp).
struct Menus;
void delete_menus(Menus* menus);
struct MenusDeleter {
  void operator()(Menus* menus) const { delete_menus(menus); }
};

// The notice bars of one web view (notice.cpp): a column of bars in the window's overlay,
// shown only while the view is and while it holds a bar.
class NoticeArea {
 public:
  NoticeArea(GtkWidget* overlay, GtkWidget* view);
  ~NoticeArea();
  NoticeArea(const NoticeArea&) = delete;
  NoticeArea& operator=(const NoticeArea&) = delete;

  Status show(Notice notice);
  void remove(std::string_view id);
  // Puts a bar of the view's own (its find bar) below the notices, shown while it is visible.
  void add_tool(GtkWidget* tool);
  // Shows or hides the column as its bars and its view require; after a tool comes or goes.
  void follow_view();
  GtkWidget* widget() const { return column_; }
  GtkWidget* bar(std::string_view id) const;
  // Where the overlay lays the column over a view whose area is `area`: along its top, as
  // wide as it and as tall as the bars need.
  GdkRectangle placement(GdkRectangle area) const;

 private:
  struct Entry {
    Notice notice;
    GtkWidget* bar;
  };
  void respond(GtkWidget* bar, int response);

  GtkWidget* overlay_;
  GtkWidget* view_;
  GtkWidget* column_ = nullptr;
  // The view's visibility, followed while the column lives.
  Connection view_visible_;
  std::vector<Entry> entries_;
  std::vector<GtkWidget*> tools_;
};

class GtkWebViewImpl;
struct PageMenu;

// The find bar of one web view (find_bar.cpp): a bar of the view's notice column that finds
// in its page with the engine's find controller, keeping its text while it is closed.
class FindBar {
 public:
  explicit FindBar(GtkWebViewImpl& view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // Shows the bar with the keyboard in its entry and its text selected, marking the
  // matches of that text again.
  void open();
  // Hides the bar, takes the marks away and gives the keyboard back to the page.
  void close();
  // Marks the next or previous match; opens the bar when it is closed.
  void step(FindDirection direction);
  bool is_open() const;
  GtkWidget* widget() const { return bar_.get(); }

 private:
  // A search of the entry's text from the top of the page.
  void search();
  // The engine's answer to the oldest search or step still waiting for one.
  void answered(unsigned count);
  void show_status();

  GtkWebViewImpl& view_;
  WebKitFindController* finder_ = nullptr;
  // Ours until the view's notice column takes it, and after: it is destroyed with this.
  Ref<GtkWidget> bar_;
  // The bar's, its entry's and the engine's find controller's signals, to this object.
  std::vector<Connection> handlers_;
  GtkWidget* entry_ = nullptr;
  GtkWidget* status_ = nullptr;
  // The match marked now, from 1, and how many the search counted; none while it counts.
  unsigned index_ = 0;
  std::optional<unsigned> count_;
  // What was asked of the engine and not answered yet, oldest first: a search or a step, and
  // the number of the search it belongs to.
  struct Asked {
    bool search;
    std::uint64_t number;
  };
  std::deque<Asked> asked_;
  // Numbers each search, so that an answer to an earlier one (or to a step within it) is left
  // alone: it may come after the user has typed on or stepped through the new one.
  std::uint64_t search_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The settings every view is made with (view_settings.cpp).
Ref<WebKitSettings> new_view_settings();
#ifdef WEFT_TEST_HOOKS
// Appends the page's load figures of a finished load to the file WEFT_LOAD_LOG names, for
// the benchmarks (load_log.cpp); does nothing without it. Not in the product.
void log_load(WebKitWebView* view, const std::string& label);
#endif
// The engine's failures in the platform's terms (load_errors.cpp).
ProcessEnd process_end(WebKitWebProcessTerminationReason reason);
LoadError load_error(const GError* error, bool tls_failed);

// One WebKitWebView, either a window's own view or a child view placed over it.
class GtkWebViewImpl final : public WebView {
 public:
  GtkWebViewImpl(GtkBackend::Impl& backend, GtkWindowImpl& window, WebViewOptions options, bool is_main);
  ~GtkWebViewImpl() override;

  const std::string& label() const override { return options_.label; }
  const std::string& window_label() const override;
  std::string url() const override;
  bool visible() const override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status set_size(LogicalSize size) override;
  Status set_position(LogicalPosition position) override;
  Result<LogicalPosition> position() const override;
  Result<LogicalSize> size() const override;
  Status evaluate(std::string_view script) override;
  Status reload() override;
  Status reload_in_new_process() override;
  Result<std::uint64_t> page_process_memory() const override;
  Status load(const std::string& url) override;
  Status print() override;
  Status end_process() override;
  void on_event(std::function<void(const WebViewEvent&)> hook) override { hooks_.push_back(std::move(hook)); }
  Status show_notice(Notice notice) override;
  void remove_notice(std::string_view id) override;
  std::string title() const override;
  Status set_zoom(double level) override;
  double zoom() const override;
  void set_print_mode(PrintMode mode) override { print_mode_ = mode; }
  Status open_find_bar() override;
  Status find_again(FindDirection direction) override;
  // The column of this view's notice bars and its find bar, made when first asked for.
  NoticeArea& notice_area();
  // The find bar's widget, or null for a view without one or before it is first opened.
  GtkWidget* find_bar_widget() const { return find_bar_ ? find_bar_->widget() : nullptr; }
  const WebViewOptions& options() const { return options_; }
  // Pointer scrolling with Control held not yet turned into zoom steps (smooth scrolling
  // comes in fractions of a step).
  double zoom_scroll = 0;
  // The actions of the page's context menu, when the view has the application's own menu.
  std::shared_ptr<PageMenu> page_menu() const { return page_menu_; }
  // The column of this view's notice bars in the window's overlay, and a bar by its id;
  // null when there is none.
  GtkWidget* notice_column() const;
  GtkWidget* notice_bar(std::string_view id) const;
  // Where the overlay lays the notice column: along the top of the view's area.
  GdkRectangle notices_placement() const;

  // Whether the view's page is asked before the application or its window closes.
  bool asks_before_leaving() const { return leave_ != nullptr; }
  // Asks the page for a rendering update, in which the engine evaluates its media queries
  // again and reports their changes.
  void update_rendering();
  // The picture standing in for a child view after a long hide; null for the window's own.
  ViewPicture* picture() const { return picture_.get(); }
  const std::optional<LeavePrompt>& leave_prompt() const { return options_.leave_prompt; }
  // Asks the page whether it may be left; `answered` as LeaveQuestion::ask. A view whose
  // page is not asked answers true at once.
  void ask_to_leave(std::function<void(bool)> answered);
  // The saved cookies are back in the engine: a first load that waited for them starts.
  void load_deferred();

  // Whether a download of `request` from this view may save a file: a child view's request
  // on the origin of the address the view was created with (see weft::may_download); a
  // data: address only when the user's click started it.
  bool may_download(const std::string& request);
  WebKitWebView* native() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  bool is_main() const { return is_main_; }
  void load();
  // Where the overlay places this child view now, in logical pixels.
  GdkRectangle placement() const;
  void detach();

  // The last button press on this view, for starting a window move from the page.
  struct Press {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press;

 private:
  // Loads `uri` in the view, or, for a child view before the saved cookies are back,
  // once they are: a portal's first request carries its login.
  void load_uri(const std::string& uri);
  void install_bridge();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // The engine asks whether a navigation, a new window or a response may go on; true when
  // the decision is taken here (see navigation_policy.cpp).
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // Asks the view's navigation hook; true when the navigation may go on.
  bool ask(const NavigationRequest& request);
  // What the engine says of a navigation action: its source and whether the user started it.
  NavigationRequest request_for(WebKitNavigationAction* action, const char* uri, NavigationTarget target);
  // A request for a new window: loads in this view when the hook allows it.
  void open_in_place(WebKitNavigationAction* action);
  // The main frame's load started or was redirected to `uri`: stopped when the hook refuses it.
  void check_main_frame_load(const char* uri);
  // The page announced that it navigates to `url` (the bridge's navigate).
  void on_announced(const std::string& origin, const std::string& url);
  void note_input();
  // A frame of the page got the document at `uri`.
  void note_frame(const char* uri);
  void watch_page();
  // A navigation that would send a form again: loaded afresh when our own reload started it,
  // otherwise held while the view's hook asks the user.
  void decide_resend(WebKitPolicyDecision* decision, const std::string& uri, bool by_reload);
  // Ignores the resend still held, if any; a late answer to it does nothing.
  void close_resend();
  // Ends the page process for a reload, without reporting the end.
  void end_for_reload();
  // Prints now, from the main loop: the dialog, straight to the remembered printer when the
  // view prints without asking, or the file when printing to a folder.
  void print_now();
  // Opens the print dialog for `operation` over the window, without waiting for it; its
  // answer comes to print_dialog_answered (view_printing.cpp).
  struct PrintDialog;
  void open_print_dialog(Ref<WebKitPrintOperation> operation, std::string setup);
  void print_dialog_answered(int response);
  // Sends a print and holds it until the engine says it has finished; its end goes to the
  // view of `label`, if it is still there, through print_ended.
  static void send_print(GtkBackend::Impl& backend, const std::string& label, Ref<WebKitPrintOperation> operation);
  // Reports the end of a print sent without the dialog; a failure goes to the view's hook.
  void print_ended(const std::string& failure);
  // A reload in a new process (page_process.cpp): a navigation of `uri` was decided on (our
  // reload's own when `by_reload`); the main frame's load starts; the page's process ended.
  void note_navigation_for_fresh_process(const char* uri, bool by_reload);
  void start_fresh_process_if_asked();
  void forget_fresh_process_request();
  // The view's page process ended; a document committed in the one it has now.
  void note_page_process_ended();
  void note_page_committed();
  void on_load_changed(WebKitLoadEvent event);
  bool on_load_failed(const char* uri, GError* error);
  void emit(const WebViewEvent& event);
  std::string caller_url() const;
  void anchor_to_window();

  GtkBackend::Impl& backend_;
  GtkWindowImpl& window_;
  WebViewOptions options_;
  bool is_main_;
  Ref<WebKitWebView> owned_view_;
  // The view while it is ours (owned_view_), for the engine's calls; null once detached.
  WebKitWebView* view_ = nullptr;
  Ref<WebKitUserContentManager> content_;
  // Every handler of ours on the view and its content manager; they go before the view does.
  std::vector<Connection> connections_;
  LogicalPosition position_;
  LogicalSize size_;
  // The window's content size when the host last set this view's geometry; a view that
  // resizes with the window grows and shrinks by the window's change since then.
  int anchor_width_ = 0, anchor_height_ = 0;
  int print_count_ = 0;
  PrintMode print_mode_ = PrintMode::dialog;
  // A print sent without the dialog has not finished yet: another waits for none, it is
  // refused, so a page that prints in a loop cannot empty the printer's paper.
  bool print_in_flight_ = false;
  bool print_in_flight_logged_ = false;
  // The print dialog open for this view, if one is; it closes when this goes.
  std::shared_ptr<PrintDialog> print_dialog_;
  std::string committed_url_;
  // What the hook let through before the engine said which frame it is for, and which
  // load of the main frame it stopped (see navigation_policy.cpp).
  MainFrameCheck main_frame_check_;
  // Navigations the top-level document announced, with when (monotonic microseconds).
  std::deque<std::pair<std::string, gint64>> announced_;
  // When the user last pressed a button or a key in this view (monotonic microseconds).
  gint64 last_input_us_ = 0;
  std::vector<std::function<void(const WebViewEvent&)>> hooks_;
  // Made with the first notice, or when the find bar first opens.
  std::unique_ptr<NoticeArea> notices_;
  std::unique_ptr<FindBar> find_bar_;
  // The actions of the page's context menu; see context_menu.cpp.
  std::shared_ptr<PageMenu> page_menu_;
  // Whether the next document to commit is a page shown for a failed load, and whether the
  // one committed now is; a load that failed before committing anything has neither.
  bool failure_page_pending_ = false;
  bool showing_failure_page_ = false;
  // The engine's own print request (a frame's window.print()) was refused and logged.
  bool print_request_logged_ = false;
  // A frame of another origin that may show notifications has loaded in the committed page:
  // the engine does not say which document a notification comes from, so none is taken
  // as the page's until the view loads another.
  bool other_notifier_in_page_ = false;
  bool notification_drop_logged_ = false;
  bool committed_in_load_ = false;
  bool tls_failed_ = false;
  // Our reload was asked and its navigation has not come yet; since when (monotonic µs).
  bool reload_asked_ = false;
  gint64 reload_asked_at_ = 0;
  // The page process is being ended for a reload: its end is not reported.
  bool ending_for_reload_ = false;
  // The view's page process, or the sandbox's launcher of it, when known. Looked for again
  // when a reading finds it gone, which a question about the view's memory may do.
  mutable PageProcessRecord page_process_;
  // A document has committed in the view's page process since it last ended: it runs.
  bool page_running_ = false;
  // A reload in a new process was asked and its navigation has not come yet; then the
  // address it loads, until the load of it starts (page_process.cpp).
  bool fresh_process_asked_ = false;
  std::string fresh_process_uri_;
  // The load of it in a new process, posted from the engine's report of the reload's load.
  Source fresh_load_;
  // A navigation that would send a form again, waiting for the user's answer; the number of
  // the question, so that a late answer to a closed one does nothing.
  Ref<WebKitPolicyDecision> held_resend_;
  std::uint64_t resend_question_ = 0;
  // Expires with the view: answers given out to the host check it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The address waiting for the saved cookies, when one is.
  std::optional<std::string> deferred_uri_;
  std::unique_ptr<LeaveQuestion> leave_;
  // A child view's last drawing, kept across a long hide (view_picture.h).
  std::unique_ptr<ViewPicture> picture_;
};

// The view's keys and pointer gestures for its page tools: the find key opens its find bar,
// Control with the scroll wheel zooms (zoom.cpp).
void watch_page_keys(GtkWebViewImpl& view);
void watch_zoom_gesture(GtkWebViewImpl& view);
// Gives a child view's page the application's own context menu (context_menu.cpp).
std::shared_ptr<PageMenu> watch_page_menu(GtkWebViewImpl& view);
// The spelling check of the pages' text fields, in the configured and the desktop's
// languages (spelling.cpp).
void check_spelling(WebKitWebContext* context, const std::vector<std::string>& wanted);

// The print setup remembered under a name, as a key file in the configuration folder
// (print_setup.cpp). An unusable name gives no file, and nothing is remembered.
std::string print_setup_file(const std::string& config_dir, const std::string& name);
// Whether a printer was read from the file and set on the operation.
bool restore_print_setup(WebKitPrintOperation* operation, const std::string& file);
// Where a print to the file printer that was sent without the dialog lands: a name of its
// own under the user's Documents folder (made when missing), as the remembered setup
// names no file.
std::string unasked_print_uri(const std::string& name);
void remember_print_setup(WebKitPrintOperation* operation, const std::string& file);

// A picture from PNG bytes (png.cpp), scaled to `size` pixels square when that is given;
// null for bytes that are no PNG.
Ref<GdkPixbuf> pixbuf_from_png(std::span<const std::uint8_t> png, int size = 0);

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkBackend::Impl& backend, const WindowConfig& config);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return config_.label; }
  Result<double> scale_factor() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  std::string title() const override;
  Theme theme() const override;
  bool is_fullscreen() const override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
  bool is_maximized() const override { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
  bool is_minimized() const override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  bool is_focused() const override;
  bool is_visible() const override;
  Status set_fullscreen(bool on) override;
  Status toggle_maximize() override;
  Status start_drag(std::string_view from_view) override;
  void set_drag_zones(DragZones decide) override { drag_zones_ = std::move(decide); }
  Status show_beacon(const Beacon& beacon) override;
  void hide_beacon() override;
  // The beacon's light (beacon.cpp); null until one was first shown.
  BeaconLight* beacon_light() const { return beacon_.get(); }
  Status keep_band_picture() override;
  void forget_band_picture() override;
  // The band drawn from the last run's picture until its page has drawn (band_picture.cpp);
  // null for a window without a title band.
  BandPicture* band_picture() const { return band_picture_.get(); }
  // In how many frames the picture was drawn before the engine's context was made.
  unsigned band_frames_before_engine = 0;
  // The window's own view left the document on show: for another, or with its process.
  void main_document_gone();
  WebView* main_view() override { return main_view_.get(); }
  Result<WebView*> add_child_view(WebViewOptions options) override;
  void on_event(std::function<void(const WindowEvent&)> hook) override { hooks_.push_back(std::move(hook)); }

  GtkWidget* widget() const { return window_; }
  GtkWidget* overlay() const { return overlay_; }
  // A print dialog of this window is open: another waits for none, it is refused.
  bool print_dialog_open = false;
  bool print_refusal_logged = false;
  double title_band_height() const { return config_.title_band_height; }
  // The content area's size in logical pixels: the overlay's allocation once it has one,
  // the window's requested size before.
  void content_size(int& width, int& height) const;
  GtkWebViewImpl* find_view(std::string_view label);
  GtkWebViewImpl* view_for(WebKitWebView* native);
  // The key presses the window's views handed to their engines (returned_keys.h).
  ReturnedKeys& returned_keys() { return returned_keys_; }
  void collect_views(std::vector<WebView*>& out);
  // The window goes on screen before the engine is up, with what it can draw without
  // pages (the band's picture, its buttons); its own view comes after, and the child views
  // as the host adds them.
  void show_initial();
  void add_main_view();
  // Once the host has added its views: the keyboard into the first one on show.
  void give_keyboard();
  void present();
  void destroy();
  void emit(const WindowEvent& event);
  // The window's own view has finished its first load: the child views start theirs.
  void main_view_loaded();
  // A child view has finished a load: the hidden ones still waiting start theirs.
  void child_view_loaded();
  // Takes a child view off the lists of those waiting for their first load (only off the
  // hidden ones' list if asked); says whether it was on one. A hidden view put on show
  // loads at once, and what the host loads into a waiting view is not overwritten later.
  bool take_waiting(GtkWebViewImpl& view, bool hidden_only);

 private:
  // The window's buttons (window_controls.cpp), and where the overlay lays them.
  void build_controls();
  GdkRectangle controls_placement() const;
  // A child view's first load: now, or in its turn (window_loads.cpp).
  void load_in_turn(GtkWebViewImpl& view);
  // Calls `release` after `ms` unless the step it ends comes first.
  void bound_wait(unsigned ms, void (GtkWindowImpl::*release)());
  void watch_presses();
  // Keeps a handler of ours on the window, its overlay or the settings until destroy().
  void hold(gpointer instance, gulong handler);
  void on_primary_press(double x, double y, const GdkEvent* event);
  void begin_move_if_travelled(double x_root, double y_root, guint32 time);

  GtkBackend::Impl& backend_;
  WindowConfig config_;
  // Our reference to the window, and the window itself for short.
  Ref<GtkWidget> held_window_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  // Our handlers on the window, its overlay and the settings: they go before the window is
  // destroyed, as destroying it emits signals.
  std::vector<Connection> handlers_;
  GtkWidget* controls_ = nullptr;
  std::unique_ptr<GtkWebViewImpl> main_view_;
  std::vector<std::unique_ptr<GtkWebViewImpl>> children_;
  std::vector<std::function<void(const WindowEvent&)>> hooks_;
  GdkWindowState state_ = GdkWindowState(0);
  int last_width_ = 0, last_height_ = 0, last_scale_ = 0;
  int last_x_ = 0, last_y_ = 0;
  bool destroyed_ = false;
  // Sees every primary press, motion and release in the window before any of its
  // widgets does (the capture phase), whatever the page under the pointer is doing.
  Ref<GtkGesture> presses_;
  // The primary press going on in the window, from its press to its release.
  std::optional<GtkWebViewImpl::Press> current_press_;
  DragZones drag_zones_;
  // The press that last armed a move: one press moves the window once, whoever asks.
  guint32 drag_press_time_ = 0;
  // A move starts only once the pointer has travelled the drag threshold with the button
  // held, as with a native title bar: a click or a double click stays the page's.
  std::optional<GtkWebViewImpl::Press> armed_drag_;
  std::unique_ptr<BeaconLight> beacon_;
  std::unique_ptr<BandPicture> band_picture_;
  ReturnedKeys returned_keys_;
  // Child views wait with their first load until the window's own view has loaded, so
  // that on a small machine its page is drawn first rather than sharing the processor
  // with every other page's start; a timer lets them go if that load takes too long.
  bool main_view_ready_ = false;
  std::vector<GtkWebViewImpl*> waiting_loads_;
  // Then the child views on show load first, and the hidden ones once one of those has
  // loaded (or after a bound): the page the user looks at does not share the processor
  // with pages nobody sees yet.
  std::vector<GtkWebViewImpl*> hidden_loads_;
  // The bound of the step going on: the wait for the window's own view, then the hidden
  // views' wait for one on show.
  Source load_bound_;
};

// A download under way, held by the backend until its end. Its handlers point at the
// backend: declared after the reference, they are disconnected before it is let go.
struct HeldDownload {
  Ref<WebKitDownload> download;
  std::vector<Connection> handlers;
};

struct GtkBackend::Impl {
  Impl(GtkBackend& owner, Options options);
  ~Impl();

  // The application's folders, private to the user.
  Status make_folders();
  // The windows made and put on screen, before the engine's context: see show_initial.
  void show_windows();
  Status create_context();
  void register_asset_scheme();
  void add_notification_action();
  void notification_activated(const std::string& id);
  void on_activate();
  void present();
  // Ends the application for `request`, asking the pages first where asks_pages_first
  // says so; see Backend::quit.
  void end(EndRequest request, int status);
  // Ends the application at once: the windows go from the screen, and the main loop runs
  // on only until the session cookies are written (or a bound has passed).
  void request_exit(int status);
  bool ended() const { return quit_requested && saved_at_end; }
  void teardown();
  Window* find_window(std::string_view label);
  WebView* find_view(std::string_view label);
  GtkWebViewImpl* find_view_impl(std::string_view label);
  GtkWebViewImpl* view_for(WebKitWebView* native);

  GtkBackend& owner;
  Options options;
  // Where printing writes its PDFs instead of asking, for the engine tests; empty (print
  // through the dialog) in the program a shop installs.
  const std::string& print_folder() const;
  App* app = nullptr;
  const AppConfig* config = nullptr;
  std::function<Status()> ready;
  GtkApplication* application = nullptr;
  bool registered_primary = false;
  Connection activate_handler;
  WebKitWebContext* context = nullptr;
  // Our handlers on the context (the downloads', the notification permissions'): the
  // context may outlive the run in the engine's hands.
  std::vector<Connection> context_handlers;
  std::string config_dir;
  // The application's data and cache folders, made private to the user at the start.
  std::string data_dir;
  std::string cache_dir;
  // Where downloads are written until they are complete: private to the user.
  std::string downloads_dir;
  // The user's settings, read from the configuration folder when first asked for.
  Json& settings();
  std::optional<Json> loaded_settings;
  // The downloads under way, each held: the end of the run lets them go (see downloads.cpp).
  std::vector<HeldDownload> downloads;
  std::vector<std::function<void(bool)>> network_hooks;
  Connection network_handler;
  std::unique_ptr<SessionCookies> session_cookies;
  // Whether the desktop's notification server reads a notification's body as markup; asked
  // once, at the first notification.
  std::optional<bool> notification_markup;
  // Whether the pages run inside the engine's sandbox.
  bool sandboxed = false;
  // The https-only hosts are on the engine's own list: it upgrades plain http to them
  // before any request leaves.
  bool https_only_kept = false;
  bool upgraded_by_engine(std::string_view uri) const;
  // Whether the saved session cookies are back in the engine, and the child views whose
  // first load waits for that.
  bool cookies_restored = false;
  std::vector<GtkWebViewImpl*> waiting_for_cookies;
  void cookies_back();
  // The pages' spelling dictionaries take the UI thread for a tenth of a second or more:
  // they are read when the loop is next idle after the page on show has loaded, or at the
  // latest a few seconds after the start, off the way of the window's first frames.
  void check_spelling_soon();
  bool spelling_asked = false;
  Source spelling_bound;
  Source spelling_load;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows;
  // What activating each notification still on show does, oldest first.
  std::deque<std::pair<std::string, std::function<void()>>> notification_actions;
  std::unique_ptr<Menus, MenusDeleter> menus;
  std::shared_ptr<ClipboardReader> clipboard;
  // The main loop's sources of the tasks posted and not yet run. A task holds on to the
  // application of this run, so a run that ends takes its tasks off the loop: the loop
  // outlives it, and another run may follow in the same process.
  std::mutex posted_mutex;
  std::map<std::uint64_t, Source> posted;
  std::uint64_t next_posted = 0;
  // A task has run: its holder goes.
  void forget_posted(std::uint64_t id);
  bool started = false;
  bool quit_requested = false;
  std::optional<int> exit_status;
  // The end: the pages being asked, and the last write of the session cookies.
  bool asking = false;
  bool saved_at_end = false;
  Source save_bound_timer;
  void ask_pages(std::shared_ptr<std::vector<std::string>> labels, std::size_t next, EndRequest request, int status);
  void pages_agreed(EndRequest request, int status);
  void page_stayed(EndRequest request, const std::string& label);
  // SIGTERM and SIGINT, and the desktop session's end.
  std::vector<Source> signal_sources;
  void watch_session_end();
  void on_query_end();
  Connection query_end_handler;
  guint session_signals = 0;
  guint session_inhibit = 0;
  void set_session_inhibit(const std::string& reason);
  void clear_session_inhibit();
  std::optional<Error> start_error;
};

// What the About panel says when the pages run without the engine's sandbox.
inline constexpr std::string_view no_sandbox_words =
    "The web pages run without the engine's sandbox: this computer cannot make one (bubblewrap "
    "is missing or not allowed to run).";

// Decides every download the engine starts; see downloads.cpp.
void watch_downloads(GtkBackend::Impl& backend);
// At the end of a run: the downloads under way are cancelled, and none of their signals
// reaches the backend any more.
void stop_downloads(GtkBackend::Impl& backend);

// Puts `hosts` on the engine's list of hosts reached over https only, kept in `folder`
// (the data manager's base cache folder), before the network process starts; see
// https_only.cpp.
Status keep_https_only(const std::string& folder, const std::vector<std::string>& hosts);

}  // namespace weft::gtk
