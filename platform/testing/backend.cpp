/*
 * Carries out the platform calls in memory: views, windows and the backend append lines to the one
 * log in TestBackend, keep the resulting state in plain fields, and fail on request through preset
 * lists and flags. TestBackend::run builds the windows from the config, calls ready, then lets
 * drive act as the user, and last drains the tasks that post queued. The fire, press, choose and
 * navigate methods work the other way, handing events to the handlers the application registered.
 * Handlers run at once on the caller's stack, so a log reads in true call order.
 */
#include "weft/testing/backend.h"

#include <algorithm>

namespace weft::testing {
namespace {

// Trims the six decimals of std::to_string, so log lines stay short: 1.5 goes from "1.500000" to
// "1.5", and 800 from "800.000000" to "800." and then "800". The erase stops at the point, so the
// zeros of 800 itself survive.
std::string format_number(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// ---- TestWebView

TestWebView::TestWebView(TestBackend& backend, std::string label, std::string window_label, WebViewOptions options)
    : backend_(backend),
      label_(std::move(label)),
      window_label_(std::move(window_label)),
      url_(options.url),
      options_(std::move(options)),
      position_(options_.position),
      size_(options_.size) {}

// An operation fails when its log name, not its method name, is listed in failing. The line is
// written in both cases, as in "size side 300x560 (failed)", so a test can see the attempt;
// callers that keep state change it only on success.
Status TestWebView::record(const std::string& op, const std::string& detail) {
  bool fails = std::find(failing.begin(), failing.end(), op) != failing.end();
  std::string line = op + " " + label_;
  if (!detail.empty()) line += " " + detail;
  if (fails) line += " (failed)";
  backend_.log.push_back(line);
  if (fails) return make_error(ErrorKind::failed, op + " failed");
  return Status::success();
}

Status TestWebView::show() {
  Status s = record("show");
  // State follows the recorded result: a failed show leaves the view as it was, and the same order
  // holds in hide, set_size, set_position, load and set_zoom.
  if (s) visible_ = true;
  return s;
}

Status TestWebView::hide() {
  Status s = record("hide");
  if (s) visible_ = false;
  return s;
}

Status TestWebView::focus() { return record("focus"); }

Status TestWebView::set_size(LogicalSize size) {
  Status s = record("size", format_number(size.width) + "x" + format_number(size.height));
  if (s) size_ = size;
  return s;
}

Status TestWebView::set_position(LogicalPosition position) {
  Status s = record("position", format_number(position.x) + "," + format_number(position.y));
  if (s) position_ = position;
  return s;
}

Status TestWebView::evaluate(std::string_view script) { return record("evaluate", std::string(script)); }
Status TestWebView::reload() { return record("reload"); }
// To make this one fail, failing must hold "reload_fresh"; "reload" affects only the plain reload.
Status TestWebView::reload_in_new_process() { return record("reload_fresh"); }

Result<std::uint64_t> TestWebView::page_process_memory() const {
  if (!process_memory) return make_error(ErrorKind::failed, "no page process known");
  return *process_memory;
}
Status TestWebView::print() { return record("print"); }
Status TestWebView::end_process() { return record("end"); }

// Changes the URL directly, without asking on_navigation and without firing an event.
Status TestWebView::load(const std::string& url) {
  Status s = record("load", url);
  if (s) url_ = url;
  return s;
}

Status TestWebView::show_notice(Notice notice) {
  // A notice that does not pass the check returns here, before record, and so leaves no log line.
  if (Status valid = check_notice(notice); !valid) return valid;
  std::string detail = notice.id + ": " + notice.text + " [";
  // Labels are joined with a bar between them: buttons Undo and Later on a closable notice give
  // "[Undo|Later] (closable)".
  for (std::size_t i = 0; i < notice.buttons.size(); ++i) detail += (i ? "|" : "") + notice.buttons[i].label;
  detail += "]";
  if (notice.closable) detail += " (closable)";
  if (Status s = record("notice", detail); !s) return s;
  // Ids stay unique in notices_. A notice with a known id replaces the old one in its place in the
  // order, and the old on_choice is dropped without being called.
  auto same = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.id == notice.id; });
  if (same != notices_.end())
    *same = std::move(notice);
  else
    notices_.push_back(std::move(notice));
  return Status::success();
}

void TestWebView::remove_notice(std::string_view id) {
  auto found = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.id == id; });
  // Removing an unknown id does nothing and logs nothing.
  if (found == notices_.end()) return;
  (void)record("unnotice", std::string(id));
  // Erased only after the log line is written, since the id passed in may be a view of the
  // notice's own id. The result of record is ignored, so listing "unnotice" in failing marks the
  // line but does not keep the notice.
  notices_.erase(found);
}

void TestWebView::set_print_mode(PrintMode mode) {
  (void)record("print_mode", mode == PrintMode::dialog ? "dialog" : "without_asking");
  // Set even when "print_mode" is listed in failing, as this method has no way to report an error.
  print_mode_ = mode;
}

void TestWebView::fail_print(const std::string& message) {
  if (options_.on_print_failed) options_.on_print_failed(message);
}

Status TestWebView::set_zoom(double level) {
  // Written as a negated comparison so that NaN is refused too; level <= 0 would let it through. A
  // refused level is not logged.
  if (!(level > 0)) return make_error(ErrorKind::invalid_argument, "a zoom level is above 0");
  Status s = record("zoom", format_number(level));
  if (s) zoom_ = level;
  return s;
}

Status TestWebView::open_find_bar() {
  // The missing option is checked before record, so this case gives not_supported and no log line,
  // while a "find_bar" entry in failing gives a logged failure.
  if (!options_.find_bar) return make_error(ErrorKind::not_supported, "this view has no find bar");
  return record("find_bar");
}

Status TestWebView::find_again(FindDirection direction) {
  if (!options_.find_bar) return make_error(ErrorKind::not_supported, "this view has no find bar");
  return record("find", direction == FindDirection::next ? "next" : "previous");
}

void TestWebView::set_title(std::string title) {
  // Stored before the event fires, so a hook that reads the title sees the new one.
  title_ = std::move(title);
  fire({WebViewEventKind::title_changed});
}

void TestWebView::choose_page_menu(const PageMenuRequest& request) {
  if (options_.on_page_menu) options_.on_page_menu(request);
}

void TestWebView::zoom_gesture(int steps) {
  if (options_.on_zoom_gesture) options_.on_zoom_gesture(steps);
}

// The result points into notices_, so use it before the next call that shows, removes or presses a
// notice.
const Notice* TestWebView::notice(std::string_view id) const {
  for (const Notice& n : notices_)
    if (n.id == id) return &n;
  return nullptr;
}

bool TestWebView::press_notice(std::string_view id, std::string_view choice) {
  auto found = std::find_if(notices_.begin(), notices_.end(), [&](const Notice& n) { return n.id == id; });
  if (found == notices_.end()) return false;
  // Closing counts as a choice only on a closable notice; other choices must match the id of a
  // button, not its label. Anything else returns false with no log line and the notice stays.
  bool offered = choice == notice_closed
                     ? found->closable
                     : std::any_of(found->buttons.begin(), found->buttons.end(),
                                   [&](const NoticeButton& b) { return b.id == choice; });
  if (!offered) return false;
  (void)record("press", std::string(id) + " " + (choice == notice_closed ? "(closed)" : std::string(choice)));
  // As on screen: the bar is gone before its owner hears of the choice.
  Notice pressed = std::move(*found);
  // The entry is moved out and erased before the handler runs, because the handler may itself show
  // or remove notices and so invalidate found. If it shows the same id again, that becomes a new
  // entry at the end.
  notices_.erase(found);
  if (pressed.on_choice) pressed.on_choice(std::string(choice));
  return true;
}

void TestWebView::report_resend(const std::string& url) {
  // Each question takes a fresh number, and its answer callback remembers it. The callback also
  // holds this, so it must not be called once the view is gone.
  const std::uint64_t question = ++resend_question_;
  auto answer = [this, question, url](ResendAnswer given) {
    // Accepts one answer to the latest question only. If the question is number 1, the first
    // answer raises the counter to 2 and a repeated one finds 1 against 2 and is dropped; a newer
    // report makes an older pending answer stale in the same way.
    if (question != resend_question_) return;
    ++resend_question_;
    const char* word = given == ResendAnswer::send                   ? "send"
                       : given == ResendAnswer::load_without_sending ? "load_without_sending"
                                                                     : "cancel";
    (void)record("resend", std::string(word) + " " + url);
  };
  // Without a handler the question is answered with cancel at once, which is logged like a given
  // answer.
  if (options_.on_form_resend)
    options_.on_form_resend({url}, answer);
  else
    answer(ResendAnswer::cancel);
}

void TestWebView::fire(const WebViewEvent& event) {
  for (auto& hook : hooks_) hook(event);
}

NavigationDecision TestWebView::navigate(const std::string& url, NavigationTarget target, NavigationSource source,
                                         bool user_gesture) {
  // A view without an on_navigation handler allows the navigation.
  NavigationDecision decision = options_.on_navigation ? options_.on_navigation({url, target, source, user_gesture})
                                                       : NavigationDecision::allow;
  if (target == NavigationTarget::new_window && decision == NavigationDecision::allow) {
    (void)record("load", url);
    url_ = url;
  }
  return decision;
}

// ---- TestWindow

TestWindow::TestWindow(TestBackend& backend, const WindowConfig& config)
    : backend_(backend), label_(config.label), title_(config.title) {
  WebViewOptions options;
  options.label = config.label;
  // The config holds a path within the application's assets, so "index.html" becomes the asset
  // origin, a slash and "index.html". The main view shares the window's label, and its creation is
  // not logged.
  options.url = std::string(asset_origin) + "/" + config.url;
  main_view_ = std::make_unique<TestWebView>(backend, config.label, config.label, std::move(options));
}

// Reading fails as long as scale is unset, which lets a test play a window whose scale cannot be
// read; inner_size does the same with size.
Result<double> TestWindow::scale_factor() const {
  if (!scale) return make_error(ErrorKind::failed, "scale factor unreadable");
  return *scale;
}

Result<PhysicalSize> TestWindow::inner_size() const {
  if (!size) return make_error(ErrorKind::failed, "inner size unreadable");
  return *size;
}

Status TestWindow::set_fullscreen(bool on) {
  backend_.log.push_back(std::string("fullscreen ") + label_ + (on ? " on" : " off"));
  fullscreen_ = on;
  return Status::success();
}

Status TestWindow::toggle_maximize() {
  backend_.log.push_back("maximize " + label_);
  return Status::success();
}

Status TestWindow::start_drag(std::string_view from_view) {
  backend_.log.push_back("drag " + label_ + " from " + std::string(from_view));
  return Status::success();
}

void TestWindow::set_drag_zones(DragZones decide) {
  backend_.log.push_back("drag_zones " + label_);
  drag_zones_ = std::move(decide);
}

Status TestWindow::show_beacon(const Beacon& shown) {
  // Refused before logging, so a failed beacon leaves no line, unlike a failed add_child_view.
  if (fail_beacon) return make_error(ErrorKind::not_supported, "no beacon here");
  backend_.log.push_back("beacon " + label_);
  beacon = shown;
  return Status::success();
}

void TestWindow::hide_beacon() {
  // Hiding when no beacon is shown is a silent no-op, so repeated calls add one line at most.
  if (!beacon) return;
  backend_.log.push_back("unbeacon " + label_);
  beacon.reset();
}

Status TestWindow::keep_band_picture() {
  backend_.log.push_back("band_picture " + label_);
  return Status::success();
}

void TestWindow::forget_band_picture() { backend_.log.push_back("forget_band_picture " + label_); }

void TestWindow::on_event(std::function<void(const WindowEvent&)> hook) {
  backend_.log.push_back("on_event " + label_);
  hooks_.push_back(std::move(hook));
}

Result<WebView*> TestWindow::add_child_view(WebViewOptions options) {
  if (fail_add_child && *fail_add_child == options.label) {
    backend_.log.push_back("add " + options.label + " (failed)");
    return make_error(ErrorKind::failed, "cannot create web view " + options.label);
  }
  // Labels must be unique over the main and child views of all windows, since lookup goes by label
  // alone. This refusal is not logged, whereas the preset failure above is.
  if (backend_.webview(options.label)) return make_error(ErrorKind::failed, "a web view labelled " + options.label + " exists");
  backend_.log.push_back("add " + options.label + " " + options.url + " at " + format_number(options.position.x) + "," +
                         format_number(options.position.y) + " size " + format_number(options.size.width) + "x" +
                         format_number(options.size.height));
  // Copied first because options is moved in the same call below, and the order in which the
  // constructor's arguments are initialised is not fixed.
  std::string label = options.label;
  children_.push_back(std::make_unique<TestWebView>(backend_, label, label_, std::move(options)));
  // The window owns the view. The pointer stays good while more children are added, as the list
  // holds unique_ptrs, and ends when remove_webview takes the view out.
  return static_cast<WebView*>(children_.back().get());
}

void TestWindow::fire(const WindowEvent& event) {
  for (auto& hook : hooks_) hook(event);
}

// ---- TestBackend

Result<int> TestBackend::run(App& app, const AppConfig& config, std::function<Status()> ready) {
  // Kept for choose and create_tray, so the App must outlive any later call to them.
  app_ = &app;
  // With create_windows off the list is empty, but ready and drive still run.
  for (const WindowConfig& wc : create_windows ? config.windows : std::vector<WindowConfig>{}) {
    windows_.push_back(std::make_unique<TestWindow>(*this, wc));
    if (on_window_created) on_window_created(*windows_.back());
  }
  // An error from ready ends the run here: drive is not called and tasks already posted stay
  // queued.
  if (Status s = ready(); !s) return s.error();
  if (drive) drive(app, *this);
  // Tasks posted during ready or drive run only now, unless drive calls run_pending itself.
  run_pending();
  return exit_status.value_or(0);
}

void TestBackend::exit(int status) {
  log.push_back("exit " + std::to_string(status));
  // Only notes the status; nothing stops, and run returns it once its tasks are done. The first
  // call wins: exit(3) followed by exit(0) logs both and returns 3.
  if (!exit_status) exit_status = status;
}

// Asks the child views in order, window by window, when the request calls for it, and exits only
// if none of them holds it back. Other requests go straight to exit.
void TestBackend::end(EndRequest request, int status) {
  if (asks_pages_first(request)) {
    for (auto& w : windows_)
      for (auto& view : w->children_) {
        const std::optional<LeavePrompt>& prompt = view->options().leave_prompt;
        if (!prompt) continue;
        log.push_back("ask " + view->label());
        // A view with a leave prompt is logged as asked, but the user sees a question only if the
        // page objects.
        if (!view->objects_to_leaving) continue;
        // Runs inside the loops over windows and children, so it must not add or remove views.
        if (prompt->before_asking) prompt->before_asking();
        log.push_back("prompt " + prompt->question);
        // Without an answer_prompt the user counts as staying. The first refusal ends the whole
        // request: later views are not asked and no exit status is set.
        if (!answer_prompt || !answer_prompt(*prompt)) {
          log.push_back("stay");
          return;
        }
      }
  }
  exit(status);
}

// Looks at child views only, so the label of a main view removes nothing, and neither does an
// unknown one. Pointers to the removed view end here.
void TestBackend::remove_webview(std::string_view label) {
  for (auto& w : windows_)
    std::erase_if(w->children_, [&](const auto& c) { return c->label() == label; });
}

TestWindow* TestBackend::test_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

TestWebView* TestBackend::test_webview(std::string_view label) {
  for (auto& w : windows_) {
    if (w->main_view_->label() == label) return w->main_view_.get();
    for (auto& c : w->children_)
      if (c->label() == label) return c.get();
  }
  return nullptr;
}

Window* TestBackend::window(std::string_view label) { return test_window(label); }
WebView* TestBackend::webview(std::string_view label) { return test_webview(label); }

std::vector<Window*> TestBackend::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

std::vector<WebView*> TestBackend::webviews() {
  std::vector<WebView*> out;
  for (auto& w : windows_) {
    out.push_back(w->main_view_.get());
    for (auto& c : w->children_) out.push_back(c.get());
  }
  return out;
}

// The delay is logged but does not affect the order: a task posted with 500 runs before one posted
// after it with 0.
void TestBackend::post(std::function<void()> task, unsigned delay_ms) {
  log.push_back("post " + std::to_string(delay_ms));
  tasks_.push_back(std::move(task));
}

void TestBackend::run_pending() {
  while (!tasks_.empty()) {
    auto task = std::move(tasks_.front());
    // Taken off the queue before it runs, so a task may post others; those run in this same loop.
    // A task that posts itself again every time would keep the loop going forever.
    tasks_.pop_front();
    task();
  }
}

Status TestBackend::open_uri(const std::string& uri) {
  log.push_back("open " + uri + (fail_open_uri ? " (failed)" : ""));
  if (fail_open_uri) return make_error(ErrorKind::failed, "cannot open");
  return Status::success();
}

void TestBackend::read_clipboard_text(std::size_t max_bytes, std::function<void(std::string)> done) {
  log.push_back("clipboard " + std::to_string(max_bytes));
  std::string text = clipboard_text.value_or("");
  // Text over the limit is dropped whole, not cut: with a limit of 10, ten bytes arrive and eleven
  // give an empty string, the same as an empty clipboard. The callback runs before this method
  // returns.
  done(text.size() > max_bytes ? std::string() : text);
}

Status TestBackend::show_notification(Notification notification) {
  log.push_back("notify " + notification.id + " " + notification.title + " | " + notification.body +
                (fail_notifications ? " (failed)" : ""));
  if (fail_notifications) return make_error(ErrorKind::not_supported, "no notifications here");
  std::string id = notification.id;
  // A notification with an id already present replaces the earlier one, whose on_activate is then
  // not called.
  notifications[id] = std::move(notification);
  return Status::success();
}

Status TestBackend::set_menu_checked(const std::string& id, bool checked) {
  log.push_back("check " + id + (checked ? " on" : " off"));
  // The id is not checked against the installed menu, so a mark can be set for an unknown item.
  menu_checks[id] = checked;
  return Status::success();
}

Status TestBackend::set_launcher_count(unsigned count) {
  log.push_back("launcher " + std::to_string(count));
  launcher_count = count;
  return Status::success();
}

Status TestBackend::set_tray_tooltip(const std::string& text) {
  log.push_back("tooltip " + text);
  tray_tooltip = text;
  return Status::success();
}

std::optional<Json> TestBackend::setting(const std::string& key) {
  auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

Status TestBackend::set_setting(const std::string& key, Json value) {
  log.push_back("setting " + key + " " + value.dump() + (fail_settings ? " (failed)" : ""));
  // A failed write leaves the earlier value in place.
  if (fail_settings) return make_error(ErrorKind::failed, "cannot write the settings");
  // Null means removal, so setting then returns nullopt for the key instead of a JSON null.
  if (value.is_null())
    settings.erase(key);
  else
    settings[key] = std::move(value);
  return Status::success();
}

void TestBackend::fire_network_change(bool available) {
  for (auto& hook : network_hooks_) hook(available);
}

bool TestBackend::activate_notification(const std::string& id) {
  auto it = notifications.find(id);
  if (it == notifications.end()) return false;
  // The desktop takes a notification away once it has been clicked.
  Notification clicked = std::move(it->second);
  // Removed before the handler runs, so a notification that the handler shows under the same id is
  // kept. A second click on the same id returns false.
  notifications.erase(it);
  if (clicked.on_activate) clicked.on_activate();
  return true;
}

Status TestBackend::set_menu(const MenuBar& bar) {
  log.push_back(std::string("menu set") + (fail_menu ? " (failed)" : ""));
  if (fail_menu) return make_error(ErrorKind::failed, "cannot install the menu");
  menu = bar;
  return Status::success();
}

Result<TrayPlacement> TestBackend::create_tray(const TrayIcon& icon) {
  log.push_back(std::string("tray create") + (fail_tray ? " (failed)" : ""));
  if (fail_tray) return make_error(ErrorKind::failed, "cannot create the tray icon");
  tray = icon;
  // Notes how many menu handlers the App had when the tray was made, which shows whether they were
  // registered before or after it; 0 if run has not been called.
  handlers_before_tray = app_ ? app_->menu_handler_count() : 0;
  return tray_placement;
}

void TestBackend::choose(const std::string& id) {
  log.push_back("choose " + id);
  // Before run there is no App, so the choice is only logged.
  if (app_) app_->menu_event(id);
}

std::vector<std::string> TestBackend::ops(std::string_view kind) const {
  std::vector<std::string> out;
  // The added space makes the whole operation name match: "print" finds "print main" and returns
  // "main", but skips "print_mode main dialog". A line of one word, such as "stay", is not found
  // this way.
  std::string prefix = std::string(kind) + " ";
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

}  // namespace weft::testing
