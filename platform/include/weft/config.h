// Static application configuration handed to the platform when the application runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "weft/access.h"

namespace weft {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain application id
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // an asset path of the application's own scheme, e.g. "index.html"
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  // The height of the band at the top that the window's page draws as its title bar, in
  // logical pixels; 0 when there is none. A menu opened from the keyboard drops from it.
  double title_band_height = 0;
};

// One file of the application's own pages, carried inside the program.
struct Asset {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> bytes;
};

// Network settings for running against stand-in servers: a proxy for every request, and
// one extra certificate that is trusted for the named hosts only.
struct NetworkOverride {
  std::string proxy_url;
  std::string certificate_pem;
  std::vector<std::string> trusted_hosts;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  // The bridge globals are installed in the pages of the application's web views.
  bool global_bridge = true;
  std::span<const Asset> assets;
  std::span<const std::uint8_t> window_icon_png;
  // The application's icon at a large size (PNG), for the About panel and the tray.
  std::span<const std::uint8_t> app_icon_png;
  // The bundle information (a property list with CFBundleName, CFBundleShortVersionString
  // and CFBundleVersion), which the About panel shows. The application carries one such list
  // for every platform: on macOS it is what the system reads from the bundle's Info.plist,
  // and elsewhere, where there is no bundle, the backend reads the same three keys from it,
  // so that the About panel names the same name and version on every desktop.
  std::string_view bundle_info;
  AccessRules access;
  NetworkOverride network;  // empty in the product
  // Where page data lives; empty means the desktop's data and cache folders for the
  // application id.
  std::string data_dir;
  std::string cache_dir;
  // Where settings the user chose are kept (the print setup); empty means the desktop's
  // configuration folder for the application id.
  std::string config_dir;
  // The origins ("https://host") whose pages may show desktop notifications; every other
  // origin is refused.
  std::vector<std::string> notification_origins;
  // The languages the text fields of the application's child views are checked in, as
  // dictionary names ("en_US"), after the desktop's own languages that have a dictionary;
  // one of a language the desktop's list has already is left out. Empty: no spelling check.
  std::vector<std::string> spelling_languages;
  // Hosts reached over https only: a plain http address of one is upgraded before anything
  // is requested, as a browser does for a host on its HSTS list.
  std::vector<std::string> https_only_hosts;
  // Cookies outlive a run only for this domain and its subdomains: the cookies of every
  // other site (a frame's) are neither saved nor kept past the run. Empty keeps every
  // site's.
  std::string cookie_domain;
};

// The scheme and host under which the application's own pages are served.
inline constexpr std::string_view asset_scheme = "velmora";
inline constexpr std::string_view asset_origin = "velmora://app";

// The asset that serves `path`: the exact path, then with ".html" appended, then followed
// by "/index.html", and finally "index.html" itself. Null only when there is no index.
const Asset* resolve_asset(std::span<const Asset> assets, std::string_view path);

// The value of `key` in a property list's top-level dictionary of strings; empty when absent.
// Backends without a bundle of their own read the About panel's keys with it.
std::string bundle_value(std::string_view plist, std::string_view key);

// The content type to serve an asset with, with a UTF-8 charset for text.
std::string_view asset_content_type(std::string_view path);

}  // namespace weft
