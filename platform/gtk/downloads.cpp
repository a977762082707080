// Downloads, handled as a browser handles them: only a request on the portal's own origin
// (a blob: of that origin, or a data: address the user asked for with a click) may save a
// file. The engine writes it in a private folder of ours, where no one can plant a link
// for it to write through; once it is complete it moves into the user's Downloads folder
// under a name that nothing has there, never over another file, never through a link and
// never executable, and the user is told where it went or that it failed. Every other
// download is cancelled before it has a destination, so nothing is written.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "gtk_internal.h"
#include "weft/download.h"

namespace weft::gtk {
namespace {

// The engine's file in the private folder; the short fixed name leaves the engine room for
// its own ".wkdownload" while it writes, whatever the name the file ends up with.
constexpr char private_name[] = "download";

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

std::string request_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The private folder a download is written in, and the name it is to have.
struct Pending {
  std::string folder;
  std::string name;
};

Pending* pending_of(WebKitDownload* download) {
  return static_cast<Pending*>(g_object_get_data(G_OBJECT(download), "weft-pending"));
}

// Removes a download's private folder and whatever the engine left in it.
void clear_private(const std::string& folder) {
  if (folder.empty()) return;
  for (const char* name : {private_name, "download.wkdownload"}) {
    g_autofree char* path = g_build_filename(folder.c_str(), name, nullptr);
    g_unlink(path);
  }
  g_rmdir(folder.c_str());
}

gboolean refuse_destination(WebKitDownload* download, const char*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

gboolean choose_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  std::string name = download_file_name(suggested ? suggested : "");
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!downloads || g_mkdir_with_parents(downloads, 0755) != 0 || !g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
    tell(backend, "Download failed", name + " was not saved: there is no Downloads folder");
    webkit_download_cancel(download);
    return TRUE;
  }
  // A folder of its own for each download, so that two of one name never meet.
  g_autofree char* pattern = g_build_filename(backend.downloads_dir.c_str(), "XXXXXX", nullptr);
  if (g_mkdir_with_parents(backend.downloads_dir.c_str(), 0700) != 0 || !g_mkdtemp_full(pattern, 0700)) {
    tell(backend, "Download failed", name + " was not saved: " + g_strerror(errno));
    webkit_download_cancel(download);
    return TRUE;
  }
  auto* pending = new Pending{pattern, name};
  g_object_set_data_full(G_OBJECT(download), "weft-pending", pending,
                         [](gpointer p) { delete static_cast<Pending*>(p); });
  g_autofree char* path = g_build_filename(pattern, private_name, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  // "finished" follows a failure too; it must not report the file as saved.
  g_object_set_data(G_OBJECT(download), "weft-failed", GINT_TO_POINTER(1));
  Pending* pending = pending_of(download);
  if (pending) clear_private(pending->folder);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  tell(backend, "Download failed", (pending ? pending->name : std::string("A file")) + " was not saved: " + error->message);
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  // The last signal of a download, after a failure too: it is no longer under way. The
  // engine holds the download while it emits.
  std::erase_if(backend.downloads, [&](const HeldDownload& held) { return held.download.get() == download; });
  Pending* pending = pending_of(download);
  if (g_object_get_data(G_OBJECT(download), "weft-failed") || !pending) return;
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  int from = ::open(pending->folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int to = downloads ? ::open(downloads, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  Result<std::string> placed = from >= 0 && to >= 0 ? place_file(from, private_name, to, pending->name)
                                                     : Result<std::string>(make_error(ErrorKind::failed, g_strerror(errno)));
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
  clear_private(pending->folder);
  if (!placed) {
    tell(backend, "Download failed", pending->name + " was not saved: " + placed.error().message);
    return;
  }
  tell(backend, "Download complete", *placed + " was saved in " + downloads, downloads);
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& backend = *static_cast<GtkBackend::Impl*>(data);
  WebKitWebView* native = webkit_download_get_web_view(download);
  GtkWebViewImpl* view = native ? backend.view_for(native) : nullptr;
  // The request is judged, not the page the view shows: a frame of another site inside a
  // portal page saves nothing, and a portal's export may finish while it is hidden.
  const std::string request = request_of(download);
  if (!view || !view->may_download(request)) {
    g_message("a download of %.200s was refused", request.c_str());
    connect(download, "decide-destination", refuse_destination, nullptr);
    webkit_download_cancel(download);
    return;
  }
  HeldDownload& held = backend.downloads.emplace_back();
  held.download = retain(download);
  held.handlers.emplace_back(download, connect(download, "decide-destination", choose_destination, &backend));
  held.handlers.emplace_back(download, connect(download, "failed", on_failed, &backend));
  held.handlers.emplace_back(download, connect(download, "finished", on_finished, &backend));
}

}  // namespace

void watch_downloads(GtkBackend::Impl& backend) {
  // What a run that ended in the middle of a download left in the private folder.
  if (GDir* dir = g_dir_open(backend.downloads_dir.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      g_autofree char* folder = g_build_filename(backend.downloads_dir.c_str(), name, nullptr);
      clear_private(folder);
    }
    g_dir_close(dir);
  }
  backend.context_handlers.emplace_back(backend.context, connect(backend.context, "download-started", on_started, &backend));
}

void stop_downloads(GtkBackend::Impl& backend) {
  // A download outlives the run in the engine's hands; what it says after this is nobody's.
  // What it wrote so far is cleared at the next start.
  std::vector<HeldDownload> under_way;
  under_way.swap(backend.downloads);
  for (HeldDownload& held : under_way) {
    held.handlers.clear();
    webkit_download_cancel(held.download.get());
  }
}

}  // namespace weft::gtk
