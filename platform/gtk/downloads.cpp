// Downloads, handled as a browser handles them: only a portal page on its view's own origin
// may save a file; it goes into the user's Downloads folder under a safe name of its own,
// never over another file and never executable, and the user is told where it went or that
// it failed. Every other download is cancelled before it has a destination, so nothing is
// written.
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <string>

#include "gtk_internal.h"
#include "weft/download.h"

namespace weft::gtk {
namespace {

// Tells the user about a download with a desktop notification; a click on it opens the
// folder the file is in, when there is one. The log keeps it as well.
void tell(GtkBackend::Impl& backend, const std::string& title, const std::string& body, const std::string& folder = {}) {
  g_message("%s: %s", title.c_str(), body.c_str());
  static unsigned count = 0;
  Notification note{"download-" + std::to_string(++count), title, body, nullptr};
  if (!folder.empty()) {
    g_autofree char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri)
      note.on_activate = [&backend, target = std::string(uri)] { (void)backend.owner.open_uri(target); };
  }
  (void)backend.owner.show_notification(std::move(note));
}

std::string page_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

// A name in `folder` that nothing has: the suggested one, then its numbered forms.
std::string free_path(const std::string& folder, const std::string& name) {
  for (unsigned n = 0;; ++n) {
    g_autofree char* path = g_build_filename(folder.c_str(), numbered_file_name(name, n).c_str(), nullptr);
    GStatBuf info;
    if (g_lstat(path, &info) != 0) return path;
  }
}

gboolean refuse_destination(WebKitDownload* download, const char*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

gboolean choose_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string name = download_file_name(suggested ? suggested : "");
  if (!folder || g_mkdir_with_parents(folder, 0755) != 0) {
    tell(backend, "Download failed", name + " was not saved: there is no Downloads folder");
    webkit_download_cancel(download);
    return TRUE;
  }
  std::string path = free_path(folder, name);
  // Should another file take the name meanwhile, the engine fails the download rather than
  // write over it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  g_autofree char* name = g_path_get_basename(destination ? destination : "download");
  tell(backend, "Download failed", std::string(name) + " was not saved: " + error->message);
  // "finished" follows a failure too; it must not report the file as saved.
  g_object_set_data(G_OBJECT(download), "weft-failed", GINT_TO_POINTER(1));
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  if (g_object_get_data(G_OBJECT(download), "weft-failed")) return;
  const char* destination = webkit_download_get_destination(download);
  if (!destination) return;
  // A downloaded file never runs: whatever mode it was made with, it loses the execute bits.
  GStatBuf info;
  if (g_stat(destination, &info) == 0) g_chmod(destination, info.st_mode & 0666);
  g_autofree char* name = g_path_get_basename(destination);
  g_autofree char* folder = g_path_get_dirname(destination);
  tell(backend, "Download complete", std::string(name) + " was saved in " + folder, folder);
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  WebKitWebView* native = webkit_download_get_web_view(download);
  GtkWebViewImpl* view = native ? backend.view_for(native) : nullptr;
  if (!view || !view->may_download()) {
    g_message("a download from %s was refused", page_of(download).c_str());
    connect(download, "decide-destination", refuse_destination, nullptr);
    webkit_download_cancel(download);
    return;
  }
  connect(download, "decide-destination", choose_destination, &backend);
  connect(download, "failed", on_failed, &backend);
  connect(download, "finished", on_finished, &backend);
}

}  // namespace

void watch_downloads(GtkBackend::Impl& backend) {
  connect(backend.context, "download-started", on_started, &backend);
}

}  // namespace weft::gtk
