/*
 * Finds the asset a requested path stands for and tells a content type from a path's suffix.
 */
#include <string>

#include "weft/config.h"

namespace weft {
namespace {

const Asset* find_exact(std::span<const Asset> assets, std::string_view path) {
  for (const Asset& asset : assets)
    if (asset.path == path) return &asset;
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size is checked first because the subtraction would wrap for a shorter text.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

const Asset* resolve_asset(std::span<const Asset> assets, std::string_view path) {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  // A trailing slash names the folder; "/" itself is the index.
  std::string folder = p;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Tried in order: "docs/" becomes "/docs/", "/docs/.html", "/docs/index.html" and last
  // "/index.html". Since the index answers for unknown paths, null means the assets have no
  // "/index.html".
  for (const std::string& candidate :
       {p, p + ".html", (folder == "/" ? std::string() : folder) + "/index.html", std::string("/index.html")}) {
    if (const Asset* asset = find_exact(assets, candidate)) return asset;
  }
  return nullptr;
}

// Suffixes are compared case-sensitively. Pass the path of the asset found, not the one requested:
// "/about" served by "/about.html" would otherwise get the fallback type.
std::string_view asset_content_type(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".json")) return "application/json; charset=utf-8";
  if (ends_with(path, ".svg")) return "image/svg+xml; charset=utf-8";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace weft
