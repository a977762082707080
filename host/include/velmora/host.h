// The workstation's host: assembly, the window's portal views and their layout.
#pragma once

#include <array>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "weft/app.h"

namespace velmora {

// The key of the portal on show, as the last switch gave it. The one piece of shared
// mutable state; its lock is held only while the text is copied or replaced.
class ActivePortal {
 public:
  explicit ActivePortal(std::string key = "delivery") : key_(std::move(key)) {}
  ActivePortal(ActivePortal&& other) noexcept : key_(other.get()) {}
  std::string get() const {
    std::lock_guard lock(mutex_);
    return key_;
  }
  void set(std::string key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
  }

 private:
  mutable std::mutex mutex_;
  std::string key_;
};

// The configured portal origins: https, a host name, nothing else.
struct PortalOrigins {
  std::string parent_domain;
  std::string delivery;
  std::string admin;
  std::string pay;
};

struct Portal {
  std::string_view key;
  std::string_view view_label;
  std::string origin;
  std::string browser_address() const { return origin + "/"; }
};

// The three portals in creation and view order: delivery, admin, pay.
using PortalTable = std::array<Portal, 3>;
PortalTable make_portal_table(const PortalOrigins& origins);

inline constexpr double title_bar_height = 48;
inline constexpr double min_portal_height = 100;
inline constexpr std::array<std::string_view, 3> view_order = {"delivery_view", "admin_view", "pay_view"};

// The zones of the title bar band, in logical pixels: the band is the top title_bar_height
// pixels of the window.
// Width kept at the band's left for the window's own buttons: a press there never moves it.
inline constexpr double traffic_light_zone = 78;
// Half the width of the portal tabs, centred in the window.
inline constexpr double tab_control_half_width = 225;
// Width kept at the band's right for the action buttons.
inline constexpr double action_group_width = 260;
// The gap right of the tabs that moves the window is never narrower than this.
inline constexpr double least_right_gap = 20;
// Strip at the band's right edge in which a press moves the window again.
inline constexpr double right_edge_strip = 10;

// Whether a primary press at x, y (from the content's top-left corner) in a window whose
// content is width x height moves the window. Only presses in the band can: in the gap
// left of the tabs, in the gap right of them, and in the strip at the right edge.
bool band_press_moves_window(double x, double y, double width, double height);

// What the band shows now, where it can differ from what it shows at a start.
struct BandLook {
  std::string active_portal;
  // A count or a notification's mark on a tab.
  bool marks = false;
  // The clipboard held a text the pill may have offered to insert.
  bool order_may_be_offered = false;
  bool fullscreen = false;
  // The window's title is the one it starts with.
  bool own_title = true;
};

// Whether the band shows what every start shows (the start portal's tab active, no marks,
// the pill only watching, a window with its own title and not full screen): only such a
// band's picture may stand in for the next start's first frame.
bool band_as_at_start(const BandLook& look);

// Whether the title bar page may offer `text` from the clipboard as an order: it offers a
// text with a mobile number in it, which has ten digits in a row at least. Errs towards yes.
bool may_offer_order(std::string_view text);

// Takes the band's picture for the next start, once a run, when the title bar page has
// first loaded and settled and the band then shows what a start shows.
void picture_band_once_settled(weft::App& app);
// The clipboard was read for the title bar page.
void clipboard_read_for_band(weft::App& app, std::string_view text);

// Makes the window's title bar band behave as a native title bar: the window itself moves
// by presses in the band's moving zones. Applied once by the setup hook; a null window is
// left alone. (The name is the one this step has on macOS, where it also gives the window
// native full screen, which a GTK window has without asking.)
void enable_macos_fullscreen(weft::Window* window);

// No portal address is set up: the program was built with placeholder origins and no
// configuration file gives real ones. Each portal view shows a page of ours that says so and
// names the files to write, and loads nothing.
struct UnsetPortals {
  std::string user_file;
  std::string system_file;
};

// Which program runs. The demo is a program of its own beside the product: its own
// application id, and with it its own folders, single-instance name and window class, and
// a window title and tray title that say it is the demo. It never reads or writes the
// product's files, and each runs while the other does.
enum class Edition { product, demo };

// What a program hands to `run`: the portals, and for the demo the stand-in network and
// a private data folder.
struct LaunchOptions {
  Edition edition = Edition::product;
  PortalOrigins portals;
  std::optional<UnsetPortals> unset_portals;
  weft::NetworkOverride network;
  std::string data_dir;
  std::string cache_dir;
  std::string config_dir;
};

// Assembles and runs the application. Returns the exit status: 0 after a normal end,
// 101 after a fatal start-up failure, which is reported on `err`.
int run(weft::Backend& backend, const LaunchOptions& options, std::ostream& err);

// The application's static configuration.
weft::AppConfig build_config(const LaunchOptions& options);

// The setup hook: adds the portal views over the shell page and wires the window.
weft::Status setup(weft::App& app);

// The portal table registered with the application; the delivery row when none is.
const PortalTable& portal_table(weft::App& app);

// Lays the portal views out under the title bar band; see layout.cpp.
void resize_subviews(weft::App& app);

// Called with every event of the window "main".
void on_main_window_event(weft::App& app, const weft::WindowEvent& event);

}  // namespace velmora
