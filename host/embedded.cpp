/*
 * Hands out byte arrays defined elsewhere as views, without copying: a path table for the shell,
 * images as bytes, script and plist as text.
 */
#include "velmora/embedded.h"

namespace velmora::data {
// Const objects at namespace scope have internal linkage unless declared extern.
extern const std::span<const std::uint8_t> index_html, main_js, style_css, favicon_png, app_icon_png,
    velmora_logo_png, window_icon, portal_init_js, info_plist;
}

namespace velmora {
namespace {

std::string_view text(std::span<const std::uint8_t> bytes) {
  // The length comes from the span; no terminating null is promised.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::span<const weft::Asset> shell_assets() {
  // Static, because the returned span points into this array after the call ends.
  static const weft::Asset assets[] = {
      {"/index.html", data::index_html},     {"/main.js", data::main_js},
      {"/style.css", data::style_css},       {"/favicon.png", data::favicon_png},
      {"/app-icon.png", data::app_icon_png}, {"/velmora-logo.png", data::velmora_logo_png},
  };
  return assets;
}

std::span<const std::uint8_t> window_icon_png() { return data::window_icon; }
std::span<const std::uint8_t> app_icon_png() { return data::app_icon_png; }
std::string_view portal_init_source() { return text(data::portal_init_js); }
std::string_view bundle_info_plist() { return text(data::info_plist); }

}  // namespace velmora
