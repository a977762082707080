// An in-memory backend for unit tests: windows and views with settable size, scale and
// failures. It records every operation in order and lets a test fire events.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "weft/app.h"

namespace weft::testing {

class TestBackend;

class TestWebView final : public WebView {
 public:
  TestWebView(TestBackend& backend, std::string label, std::string window_label, WebViewOptions options);

  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return window_label_; }
  std::string url() const override { return url_; }
  bool visible() const override { return visible_; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status set_size(LogicalSize size) override;
  Status set_position(LogicalPosition position) override;
  Result<LogicalPosition> position() const override { return position_; }
  Result<LogicalSize> size() const override { return size_; }
  Status evaluate(std::string_view script) override;
  Status reload() override;
  // Recorded as "reload_fresh <label>".
  Status reload_in_new_process() override;
  Result<std::uint64_t> page_process_memory() const override;
  Status load(const std::string& url) override;
  Status print() override;
  Status end_process() override;
  void on_event(std::function<void(const WebViewEvent&)> hook) override { hooks_.push_back(std::move(hook)); }
  // Recorded as "notice <label> <id>: <text> [<label>|<label>] (closable)" and, when one
  // was on show, "unnotice <label> <id>".
  Status show_notice(Notice notice) override;
  void remove_notice(std::string_view id) override;
  std::string title() const override { return title_; }
  // Recorded as "print_mode <label> dialog|without_asking".
  void set_print_mode(PrintMode mode) override;
  PrintMode print_mode() const { return print_mode_; }
  // Plays the engine reporting that a print of the page failed.
  void fail_print(const std::string& message);
  // Recorded as "zoom <label> <level>".
  Status set_zoom(double level) override;
  double zoom() const override { return zoom_; }
  // Recorded as "find_bar <label>" and "find <label> next|previous".
  Status open_find_bar() override;
  Status find_again(FindDirection direction) override;

  const WebViewOptions& options() const { return options_; }
  // Plays the engine reporting another title for the page: title_changed.
  void set_title(std::string title);
  // Plays the user choosing an item of the page's context menu that its owner carries out.
  void choose_page_menu(const PageMenuRequest& request);
  // Plays the user's zoom gesture over the view.
  void zoom_gesture(int steps);
  // The notice bars on show, top first.
  const std::vector<Notice>& notices() const { return notices_; }
  const Notice* notice(std::string_view id) const;
  // Plays the user pressing the button `choice` of the notice `id`, or closing it with
  // notice_closed ("press <label> <id> <choice>", or "(closed)"); false, and nothing happens, when there
  // is no such notice or button.
  bool press_notice(std::string_view id, std::string_view choice);
  // Plays the engine reporting an event of the view.
  void fire(const WebViewEvent& event);
  // Lets a test play the engine: a navigation the view is about to make, or a request
  // for a new window, which loads in the view when its hook allows it ("load" in the log).
  // By default the view's own page asks, without a user gesture.
  NavigationDecision navigate(const std::string& url, NavigationTarget target = NavigationTarget::main_frame,
                              NavigationSource source = NavigationSource::page, bool user_gesture = false);
  void set_url(std::string url) { url_ = std::move(url); }
  // What page_process_memory answers; nothing makes it fail.
  std::optional<std::uint64_t> process_memory;
  // Plays the engine reporting a navigation that would send a form to `url` again. The
  // answer is recorded once, as "resend <label> send|load_without_sending|cancel <url>"; a
  // view without the hook cancels at once. A later report closes an open question.
  void report_resend(const std::string& url);
  // Operations named here fail ("show", "hide", "focus", "size", "position", "evaluate", "reload", "load",
  // "print", "end", "notice").
  std::vector<std::string> failing;
  // Plays a page whose "beforeunload" objects to being left (the user has typed into it).
  bool objects_to_leaving = false;

 private:
  Status record(const std::string& op, const std::string& detail = {});
  TestBackend& backend_;
  std::string label_, window_label_, url_;
  WebViewOptions options_;
  bool visible_ = true;
  LogicalPosition position_;
  LogicalSize size_;
  std::vector<std::function<void(const WebViewEvent&)>> hooks_;
  std::vector<Notice> notices_;
  std::uint64_t resend_question_ = 0;
  std::string title_;
  double zoom_ = 1;
  PrintMode print_mode_ = PrintMode::dialog;
};

class TestWindow final : public Window {
 public:
  TestWindow(TestBackend& backend, const WindowConfig& config);

  const std::string& label() const override { return label_; }
  Result<double> scale_factor() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override { return inner_size(); }
  Result<PhysicalPosition> inner_position() const override { return position_; }
  Result<PhysicalPosition> outer_position() const override { return position_; }
  std::string title() const override { return title_; }
  Theme theme() const override { return Theme::light; }
  bool is_fullscreen() const override { return fullscreen_; }
  bool is_maximized() const override { return false; }
  bool is_minimized() const override { return false; }
  bool is_focused() const override { return true; }
  bool is_visible() const override { return true; }
  Status set_fullscreen(bool on) override;
  Status toggle_maximize() override;
  Status start_drag(std::string_view from_view) override;
  void set_drag_zones(DragZones decide) override;
  // Recorded as "beacon <label>" and "unbeacon <label>"; the light on show is `beacon`.
  Status show_beacon(const Beacon& beacon) override;
  void hide_beacon() override;
  // Recorded as "band_picture <label>" and "forget_band_picture <label>".
  Status keep_band_picture() override;
  void forget_band_picture() override;
  WebView* main_view() override { return main_view_.get(); }
  Result<WebView*> add_child_view(WebViewOptions options) override;
  void on_event(std::function<void(const WindowEvent&)> hook) override;

  // Test controls. An empty optional makes the reading fail.
  std::optional<double> scale = 1.0;
  std::optional<PhysicalSize> size = PhysicalSize{1440, 900};
  std::optional<std::string> fail_add_child;  // label whose creation fails
  bool fail_beacon = false;                   // a platform that cannot draw a beacon
  std::optional<Beacon> beacon;
  void fire(const WindowEvent& event);
  size_t hook_count() const { return hooks_.size(); }
  // The decision the window applies to primary presses in its content; empty when none.
  const DragZones& drag_zones() const { return drag_zones_; }

 private:
  friend class TestBackend;
  TestBackend& backend_;
  std::string label_, title_;
  PhysicalPosition position_;
  bool fullscreen_ = false;
  std::unique_ptr<TestWebView> main_view_;
  std::vector<std::unique_ptr<TestWebView>> children_;
  std::vector<std::function<void(const WindowEvent&)>> hooks_;
  DragZones drag_zones_;
};

class TestBackend final : public Backend {
 public:
  // Called after the windows exist and `ready` has run; the test drives the application
  // from here and returns; `run` then ends with the status given to exit(), or 0.
  std::function<void(App&, TestBackend&)> drive;
  // Called with each window as it is created, before `ready`; lets a test set sizes and failures.
  std::function<void(TestWindow&)> on_window_created;
  // When false, the configured windows are not created (a configuration without them).
  bool create_windows = true;
  // Takes a child view away, as if it had never been created.
  void remove_webview(std::string_view label);

  Result<int> run(App& app, const AppConfig& config, std::function<Status()> ready) override;
  void exit(int status) override;
  void quit(int status) override { end(EndRequest::quit, status); }
  // Plays the platform asking the application to end, as a GTK or AppKit backend does for
  // each EndRequest: asks the pages first where asks_pages_first says so ("ask <label>" in
  // the log for each view with a LeavePrompt, "prompt <question>" for one that objects,
  // then "stay" when the user keeps it), and ends with `status` otherwise.
  void end(EndRequest request, int status = 0);
  // The user's answer to a prompt: true leaves the page. Unset: the user stays.
  std::function<bool(const LeavePrompt&)> answer_prompt;
  Window* window(std::string_view label) override;
  WebView* webview(std::string_view label) override;
  std::vector<Window*> windows() override;
  std::vector<WebView*> webviews() override;
  void post(std::function<void()> task, unsigned delay_ms = 0) override;
  Status open_uri(const std::string& uri) override;
  void read_clipboard_text(std::size_t max_bytes, std::function<void(std::string)> done) override;
  Status show_notification(Notification notification) override;
  Status set_menu(const MenuBar& menu) override;
  Result<TrayPlacement> create_tray(const TrayIcon& tray) override;
  void on_network_change(std::function<void(bool)> hook) override { network_hooks_.push_back(std::move(hook)); }
  bool pages_sandboxed() const override { return sandboxed; }
  // Plays a machine that cannot make the engine's page sandbox.
  bool sandboxed = true;
  // Plays the network going away or coming back.
  void fire_network_change(bool available);
  // Recorded as "check <id> on|off".
  Status set_menu_checked(const std::string& id, bool checked) override;
  // Recorded as "launcher <count>".
  Status set_launcher_count(unsigned count) override;
  // Recorded as "tooltip <text>".
  Status set_tray_tooltip(const std::string& text) override;
  std::optional<Json> setting(const std::string& key) override;
  // Recorded as "setting <key> <JSON>".
  Status set_setting(const std::string& key, Json value) override;

  TestWindow* test_window(std::string_view label);
  TestWebView* test_webview(std::string_view label);

  // Runs posted tasks, in order, until none is left (timers run regardless of their delay).
  void run_pending();

  // Every operation so far, one line each: "show delivery_view", "evaluate main <script>".
  std::vector<std::string> log;
  // Operations of `kind` only ("show", "evaluate", ...), each as "<label> <detail>".
  std::vector<std::string> ops(std::string_view kind) const;
  void clear_log() { log.clear(); }

  std::optional<std::string> clipboard_text;  // what read_clipboard_text delivers
  bool fail_open_uri = false;
  bool fail_notifications = false;
  std::optional<int> exit_status;

  // The notifications on show, by id, as the desktop would keep them.
  std::map<std::string, Notification> notifications;
  // Plays the user clicking the notification `id`; false when none has that id.
  bool activate_notification(const std::string& id);
  // The installed menu and tray, as the host gave them.
  std::optional<MenuBar> menu;
  std::optional<TrayIcon> tray;
  bool fail_menu = false;
  bool fail_tray = false;
  TrayPlacement tray_placement = TrayPlacement::shown;
  // The check marks of the menu's check items, by id, as last set.
  std::map<std::string, bool> menu_checks;
  unsigned launcher_count = 0;
  std::string tray_tooltip;
  // The settings as the configuration folder would hold them; a test may put some there
  // before the application starts, as if a previous run had.
  std::map<std::string, Json> settings;
  bool fail_settings = false;
  // How many menu handlers there were when the tray was created.
  std::size_t handlers_before_tray = 0;
  // Plays the user choosing a menu or tray item: the event goes to every menu handler.
  void choose(const std::string& id);

 private:
  App* app_ = nullptr;
  std::vector<std::unique_ptr<TestWindow>> windows_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::function<void(bool)>> network_hooks_;
};

}  // namespace weft::testing
