// The count on the application's launcher entry: the LauncherEntry interface that docks and
// desktop extensions read (Dash to Dock, Plank, KDE's task manager), one signal on the
// session bus naming the application by its desktop entry.
#include "gtk_internal.h"

namespace weft::gtk {

Status GtkBackend::set_launcher_count(unsigned count) {
  Impl& d = *impl_;
  if (!d.application || !d.config) return make_error(ErrorKind::failed, "the application is not running");
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(d.application));
  g_autoptr(GDBusConnection) own = nullptr;
  if (!bus) {
    own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus = own;
  }
  if (!bus) return make_error(ErrorKind::not_supported, "no session bus");
  // The desktop entry is named after the application id.
  const std::string app_uri = "application://" + d.config->identity.identifier + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  // Sent from an object path of the application's own; the dock reads only the entry's name.
  std::string path = "/";
  for (char c : d.config->identity.identifier) path += c == '.' ? '/' : g_ascii_isalnum(c) ? c : '_';
  path += "/LauncherEntry";
  if (!g_variant_is_object_path(path.c_str())) path = "/LauncherEntry";
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry",
                                     "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &error)) {
    std::string message = error ? error->message : "cannot send the launcher's count";
    g_clear_error(&error);
    return make_error(ErrorKind::failed, message);
  }
  return Status::success();
}

}  // namespace weft::gtk
