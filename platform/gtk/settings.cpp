// The settings the user chose, as one JSON object in the configuration folder: read once,
// written whole at every change.
#include <glib/gstdio.h>

#include <cerrno>

#include "gtk_internal.h"
#include "weft/small_file.h"

namespace weft::gtk {
namespace {

// A settings file holds a few small values; anything larger is not one of ours.
constexpr std::size_t max_settings_bytes = 64 * 1024;

std::string settings_path(const std::string& config_dir) {
  g_autofree char* path = g_build_filename(config_dir.c_str(), "settings.json", nullptr);
  return path;
}

// The file's object, or an empty one: a file that is missing, not a regular file, too large
// or not a JSON object gives no settings, and is replaced at the next change.
Json read_settings(const std::string& path) {
  SmallFile file = read_small_file(path, max_settings_bytes);
  if (file.state == SmallFile::State::refused)
    g_warning("the settings in %s are not read: it %s", path.c_str(), file.problem.c_str());
  if (file.state != SmallFile::State::read) return Json::object();
  Json parsed = Json::parse(file.text, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

}  // namespace

Json& GtkBackend::Impl::settings() {
  if (!loaded_settings) loaded_settings = read_settings(settings_path(config_dir));
  return *loaded_settings;
}

std::optional<Json> GtkBackend::setting(const std::string& key) {
  const Json& all = impl_->settings();
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return *it;
}

Status GtkBackend::set_setting(const std::string& key, Json value) {
  Impl& d = *impl_;
  if (d.config_dir.empty()) return make_error(ErrorKind::failed, "the application is not running");
  Json& all = d.settings();
  if (value.is_null())
    all.erase(key);
  else
    all[key] = std::move(value);
  const std::string text = json_text(all);
  const std::string path = settings_path(d.config_dir);
  GError* error = nullptr;
  // Whole or not at all: a crash never leaves half a file behind.
  if (g_mkdir_with_parents(d.config_dir.c_str(), 0700) != 0 ||
      !g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), &error)) {
    std::string message = "cannot keep the settings in " + path + ": " + (error ? error->message : g_strerror(errno));
    g_clear_error(&error);
    return make_error(ErrorKind::failed, message);
  }
  return Status::success();
}

}  // namespace weft::gtk
