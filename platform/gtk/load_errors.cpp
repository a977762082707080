// The engine's failures in the platform's terms: an ended page process, a failed load, and
// the page the view's hook shows for one.
#include "gtk_internal.h"

namespace weft::gtk {

ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return ProcessEnd::out_of_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return ProcessEnd::ended_by_host;
    default: return ProcessEnd::crashed;
  }
}

// The engine's error in the platform's terms. The network monitor's word comes first: with
// no network every failure reads as being offline.
LoadError load_error(const GError* error, bool tls_failed) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return LoadError::cancelled;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return LoadError::cancelled;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR)
    return LoadError::interrupted;
  if (!g_network_monitor_get_network_available(g_network_monitor_get_default())) return LoadError::offline;
  if (tls_failed || error->domain == G_TLS_ERROR) return LoadError::insecure;
  if (error->domain == G_RESOLVER_ERROR) return LoadError::host_not_found;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_PROXY_FAILED:
        return LoadError::refused;
      case G_IO_ERROR_TIMED_OUT: return LoadError::timed_out;
      case G_IO_ERROR_NOT_CONNECTED: return LoadError::offline;
      default: break;
    }
  }
  return LoadError::failed;
}

bool GtkWebViewImpl::on_load_failed(const char* uri, GError* error) {
  // The main frame asked for an address the engine cannot show (a mail or telephone
  // address the hook let through): now it is known to be the main frame's, the hook is
  // asked again, and the page stays as it was.
  if (!is_main_ && uri && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
    if (std::optional<MainFrameCheck::LetThrough> asked = main_frame_check_.cannot_show(uri)) {
      (void)ask({uri, NavigationTarget::main_frame, asked->source, asked->user_gesture});
      return true;
    }
  }
  if (!options_.on_load_failed) return false;
  LoadFailure failure{uri ? uri : "", load_error(error, tls_failed_), error->message ? error->message : ""};
  std::optional<std::string> page = options_.on_load_failed(failure);
  // Handled either way: without a page of the hook's, the view keeps what it shows.
  if (!page) return true;
  // Shown under the failed address, so that a reload or a restart goes back to it. With no
  // base address the page is a document of no origin: it reaches nothing of the portal's.
  failure_page_pending_ = true;
  webkit_web_view_load_alternate_html(view_, page->c_str(), failure.url.c_str(), nullptr);
  return true;
}

}  // namespace weft::gtk
