// velmora-standin: runs the stand-in portal server on its own, for checks with curl or a
// browser pointed at its proxy.
//
//   velmora-standin [--plain-http] [--parent-domain NAME] CERT_FILE
//
// Prints the proxy port on the first line of standard output, writes the certificate (PEM,
// without its key) to CERT_FILE, and serves until it receives SIGINT or SIGTERM.
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server.h"

int main(int argc, char** argv) {
    std::string parent_domain = "velmora.test";
    std::string cert_file;
    auto plain_http = portals::PlainHttp::refuse;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--plain-http") == 0) {
            plain_http = portals::PlainHttp::serve;
        } else if (strcmp(argv[i], "--parent-domain") == 0 && i + 1 < argc) {
            parent_domain = argv[++i];
        } else if (argv[i][0] != '-' && cert_file.empty()) {
            cert_file = argv[i];
        } else {
            cert_file.clear();
            break;
        }
    }
    if (cert_file.empty()) {
        fprintf(stderr, "usage: %s [--plain-http] [--parent-domain NAME] CERT_FILE\n", argv[0]);
        return 2;
    }

    auto started = portals::start_stand_in(parent_domain, plain_http);
    if (!started) {
        fprintf(stderr, "velmora-standin: %s\n", started.error.c_str());
        return 1;
    }
    const auto& server = *started.server;
    GError* error = nullptr;
    if (!g_file_set_contents(cert_file.c_str(), server.certificate_pem().c_str(),
                             static_cast<gssize>(server.certificate_pem().size()), &error)) {
        fprintf(stderr, "velmora-standin: %s\n", error->message);
        g_error_free(error);
        return 1;
    }

    printf("%u\n", server.port());
    fflush(stdout);
    fprintf(stderr, "velmora-standin: proxy %s for", server.proxy_url().c_str());
    for (const auto& host : server.hosts()) fprintf(stderr, " %s", host.c_str());
    fprintf(stderr, "\n");

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
