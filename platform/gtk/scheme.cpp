// The application's own pages, served on their own scheme to the window's own view only.
#include <cstring>

#include "gtk_internal.h"

namespace weft::gtk {
namespace {

void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void GtkBackend::Impl::register_asset_scheme() {
  std::string scheme(asset_scheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkBackend::Impl*>(data);
        // Only the windows' own views get these files; a portal view asking for them is
        // refused, even though the engine would also keep remote pages from embedding them.
        GtkWebViewImpl* view = self->view_for(webkit_uri_scheme_request_get_web_view(request));
        if (!view || !view->is_main()) return fail(request, "not available to this view");
        g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        if (!uri || g_strcmp0(g_uri_get_host(uri), "app") != 0) return fail(request, "no such page");
        const Asset* asset = resolve_asset(self->config->assets, g_uri_get_path(uri));
        if (!asset) return fail(request, "no such page");
        Ref<GInputStream> stream =
            adopt(g_memory_input_stream_new_from_data(asset->bytes.data(), gssize(asset->bytes.size()), nullptr));
        Ref<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream.get(), gint64(asset->bytes.size())));
        webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset_content_type(asset->path)).c_str());
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        webkit_uri_scheme_request_finish_with_response(request, response.get());
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Remote pages cannot load, embed or link to the application's files.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

}  // namespace weft::gtk
