// The real backend: GTK 3 windows, WebKitGTK web views, GIO for the desktop's services.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "weft/app.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace weft::gtk {

// What the engine tests and the benchmarks change of the backend's behaviour. Empty in the
// program a shop installs: it always registers as the single instance and always prints
// through the dialog.
struct Options {
#ifdef WEFT_TEST_HOOKS
  // Register as the single instance of the application id: a second launch brings the
  // running window forward and ends. Tests that run the application repeatedly in one
  // process turn this off.
  bool single_instance = true;
  // When set, printing writes a PDF into this folder instead of opening the print dialog
  // ("<view label>-<n>.pdf").
  std::string print_to_folder;
#endif
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Options options = {});
  ~GtkBackend() override;

#ifdef WEFT_TEST_HOOKS
  // For the engine tests: called once the application has started and the setup hook has
  // run; the test drives the main loop itself and returns. The application then ends.
  std::function<void(App&)> drive;
  // Called once the windows are on screen and before the engine's context is made.
  std::function<void()> before_engine;
#endif

  Result<int> run(App& app, const AppConfig& config, std::function<Status()> ready) override;
  void exit(int status) override;
  void quit(int status) override;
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
  void on_network_change(std::function<void(bool available)> hook) override;
  bool pages_sandboxed() const override;
  Status set_menu_checked(const std::string& id, bool checked) override;
  Status set_launcher_count(unsigned count) override;
  Status set_tray_tooltip(const std::string& text) override;
  std::optional<Json> setting(const std::string& key) override;
  Status set_setting(const std::string& key, Json value) override;

#ifdef WEFT_TEST_HOOKS
  // Native objects and states, for the engine tests and the benchmarks only.
  GtkWidget* native_window(std::string_view label);
  WebKitWebView* native_view(std::string_view label);
  // The bar (a GtkInfoBar) of the notice `id` on show over a view, or null.
  GtkWidget* native_notice(std::string_view view_label, std::string_view id);
  // A view's find bar (a GtkInfoBar), once it has been opened; null before, or for a view
  // without one.
  GtkWidget* native_find_bar(std::string_view view_label);
  WebKitWebContext* web_context();
  // The light drawing a window's beacon, or null while none is on show; and whether it
  // breathes now.
  GtkWidget* native_beacon(std::string_view window_label);
  bool beacon_breathing(std::string_view window_label);
  // Whether a window still holds the last run's picture of its band, to draw until its page
  // has drawn; and in how many of the window's frames the picture was drawn.
  bool band_picture_held(std::string_view window_label);
  unsigned band_picture_frames(std::string_view window_label);
  // In how many of those frames it was drawn before the engine's context was made.
  unsigned band_picture_frames_before_engine(std::string_view window_label);
  // Whether a child view holds a picture of its last drawing (taken a while after it was
  // hidden), and in how many frames a picture was drawn in its place.
  bool view_picture_held(std::string_view view_label);
  unsigned view_picture_frames(std::string_view view_label);
  // True once the application has asked to end.
  bool exiting() const;
#endif

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

#ifdef WEFT_TEST_HOOKS
// Iterates the default main context until `done` is true or `timeout_ms` has passed.
// Returns whether `done` became true. For the engine tests, which drive the loop
// themselves: the application's own code never runs a loop inside the main loop.
bool iterate_until(const std::function<bool()>& done, unsigned timeout_ms);
#endif

}  // namespace weft::gtk
