// Runs the real application code in the real engine, against the stand-in portals, and
// lets a test drive it: wait for loads and conditions, evaluate scripts in any view, read
// pixels, click and type through the window system.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server.h"
#include "velmora/product.h"
#include "velmora/host.h"
#include "weft/gtk/backend.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkPrintUnixDialog GtkPrintUnixDialog;

namespace engine {

// Generous upper bound for anything the engine does.
inline constexpr unsigned wait_ms = 20000;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(Rgb o, int tolerance = 12) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};
std::ostream& operator<<(std::ostream& os, Rgb c);

class Harness {
 public:
  Harness(weft::gtk::GtkBackend& backend, weft::App& app) : backend(backend), app(app) {}

  weft::gtk::GtkBackend& backend;
  weft::App& app;

  // Waits until `done` holds; false after `timeout_ms`.
  bool wait(const std::function<bool()>& done, unsigned timeout_ms = wait_ms);
  // Waits until the view has finished loading a document whose address starts with `prefix`.
  bool wait_loaded(const std::string& label, const std::string& prefix = "");
  // Waits until the shell page and the three stand-in portals have loaded and the
  // stand-ins' own scripts have run.
  void wait_all_loaded();
  // Runs `body` as the body of an async function in the view's page and gives its
  // result as JSON; nullopt when it threw, the view is missing or no answer came within
  // `timeout_ms`.
  std::optional<weft::Json> eval(const std::string& label, const std::string& body, unsigned timeout_ms = wait_ms);
  // The same in a web view of the test's own.
  std::optional<weft::Json> eval(WebKitWebView* view, const std::string& body, unsigned timeout_ms = wait_ms);
  // Evaluates `expression` until it is truthy.
  bool wait_js(const std::string& label, const std::string& expression, unsigned timeout_ms = wait_ms);

  // Clicks the primary button at a point of a view's page, in page pixels from the view's
  // top left corner, through the window system as a user does.
  void click_at(const std::string& label, double x, double y);
  // Clicks the element of a view's page that `selector` finds, after scrolling it into view.
  void click_element(const std::string& label, const std::string& selector);
  // Clicks the primary button in the middle of a widget of the window (a notice bar's
  // button, say) through the window system, once it is on screen.
  void click_widget(GtkWidget* widget);
  // Loads `url` into a view past the host's navigation policy, as if the page had got
  // there by itself.
  void force_load(const std::string& label, const std::string& url);
  // Empties the engine's list of hosts reached over https only, as if the portals' hosts had
  // never been put there: plain http to them goes out as asked.
  void forget_https_only();

  // The window's content as the screen shows it.
  Rgb pixel(int x, int y);
  void screenshot(const std::string& path);
  // The X window id of the window "main", for xdotool.
  unsigned long xid();
  // Runs a command without blocking the main loop; gives its exit status.
  int command(const std::string& command_line, unsigned timeout_ms = wait_ms);
  // Puts bytes on the clipboard from another program (xclip), as UTF-8 text.
  void set_clipboard(const std::string& bytes);
  // The cookies the engine would send with a request to `uri`, HttpOnly ones included:
  // name -> value.
  std::map<std::string, std::string> cookies_for(const std::string& uri);
};

// The button of a notice bar that says `label`, or its close button for the empty label;
// null when it has none.
GtkWidget* notice_button(GtkWidget* bar, const std::string& label);
// The bar's text.
std::string notice_text(GtkWidget* bar);
// Where a widget of the window "main" lies in the window's content, in logical pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
Rect content_rect(Harness& h, GtkWidget* widget);
// The inner size of the window "main".
weft::PhysicalSize inner_size(Harness& h);

// Leaves a mark in a view's page (`window.__kept`) that a new document would not have, and
// tells whether the page shown still has it: whether the page was never replaced.
void mark(Harness& h, const std::string& label);
bool marked(Harness& h, const std::string& label);

// Invokes a command through a bridge global of a view's page (`bridge` is its path under
// `window`) and gives {ok, value} or {ok: false, error}.
weft::Json invoke(Harness& h, const std::string& label, const std::string& command,
                  const weft::Json& args = weft::Json::object(), const std::string& bridge = "__WEFT__.core");

// Every address a view asked its owner to navigate to (top frame, frames and new windows),
// in order, whatever the answer: a test sees a navigation that the host refuses. Emptied at
// each start of the application.
std::vector<std::string> navigation_requests(Harness& h, const std::string& label);

// What the fake default browser was asked to open, one address a line, in order.
std::vector<std::string> opened_in_browser();
// What the fake mail and telephone program was asked to open, the same way.
std::vector<std::string> opened_in_mail();
// Empties both logs.
void clear_opened_in_browser();

// Waits for a PDF in `folder` whose name starts with `prefix` and gives its text
// (pdftotext), or "" when none arrives.
std::string printed_text(Harness& h, const std::string& folder, const std::string& prefix);

// The print dialog shown now, or null; and how many are shown.
GtkPrintUnixDialog* find_print_dialog();
int print_dialogs();
// How many dialogs of any kind the application shows now.
int dialogs_on_screen();
// Prints `label` through the print dialog; `in_dialog` runs while the dialog is up and
// gives the response to close it with.
void print_with_dialog(Harness& h, const std::string& label, const std::function<int(GtkPrintUnixDialog*)>& in_dialog);
// Picks "Print to File" into `pdf` with the paper given, and gives the response that prints.
int print_to_file(Harness& h, GtkPrintUnixDialog* dialog, const std::string& pdf, const char* paper,
                  bool landscape = false);

// A desktop notification as the desktop's notification service received it.
struct DesktopNotification {
  unsigned id = 0;
  std::string title;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label...
};

// A stand-in for the desktop's notification service on the tests' private session bus,
// started once per process.
class NotificationService {
 public:
  static NotificationService& get();
  std::vector<DesktopNotification> shown;
  // What the service says it can do (GetCapabilities); "body-markup" makes it a server that
  // reads a notification's body as markup.
  std::vector<std::string> capabilities{"actions", "body"};
  // The first notification shown with this title, or null.
  const DesktopNotification* titled(const std::string& title) const;
  // Plays the user clicking the notification's body, as a desktop does.
  void click(unsigned id);

 private:
  NotificationService();
  GDBusConnection* bus_ = nullptr;
  unsigned next_id_ = 1;
};

struct RunOptions {
  // Private data folders: a test that restarts the application passes the same one twice.
  std::string data_dir;
  std::string print_folder;
  // Register as the one running instance of the application, the way the product does.
  bool single_instance = false;
  // Which program's identity the application runs with (its id, folders and window class).
  velmora::Edition edition = velmora::Edition::product;
  // Runs once the window is on screen, before the engine is up.
  std::function<void()> before_engine;
};

// Starts the stand-in portals once per process.
portals::StandInServer& stand_in();

// Runs the application with the demo configuration; `drive` runs once it has started.
// Returns the exit status. A failed test leaves a screenshot in $VELMORA_TEST_ARTIFACTS or /tmp.
int run_app(const std::function<void(Harness&)>& drive, RunOptions options = {});

// Starts the product as the program `velmora` does, through its whole start path (command
// line, configuration files, then the application), with `start` as given and the stand-in
// portals' network added: their certificate is trusted by this run only. `drive` runs once
// the application has started. Returns the exit status; writes what the start said to
// standard error into `err` when given.
int run_product(const std::function<void(Harness&)>& drive, velmora::ProductStart start, RunOptions options = {},
                std::string* err = nullptr);

// The engine's page processes of the application's views, the shell page's among them:
// descendants of this process, directly or through the engine's sandbox.
std::vector<pid_t> web_processes();

// A fresh temporary folder.
std::string temp_dir(const std::string& name);

// Where tests put the screenshots they take for people to look at: $VELMORA_SCREENSHOTS when
// set (the project keeps its own in docs/), else a temporary folder.
std::string screenshot_dir();

}  // namespace engine
