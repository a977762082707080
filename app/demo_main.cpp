// The workstation against the stand-in portals: the same host, with the demo's portal
// origins and a loopback https server started in-process, under an application id of its
// own, so that it runs beside the product and never touches the product's files.
//
// A measurement that compares the workstation with a browser serves both from one
// stand-in server of its own (velmora-standin), kept out of either's figures: it names
// that server's proxy and certificate file in VELMORA_STANDIN_PROXY and
// VELMORA_STANDIN_CERT, and no server is started here.
#include <glib.h>

#include <cstdlib>
#include <iostream>

#include "routing.h"
#include "server.h"
#include "velmora/host.h"
#include "weft/gtk/backend.h"

int main() {
  const std::string parent = "velmora.test";
  velmora::LaunchOptions options;
  // A program of its own beside the product: its own id, folders and window.
  options.edition = velmora::Edition::demo;
  options.portals = {parent, "https://delivery." + parent, "https://admin." + parent, "https://pay." + parent};
  portals::StartResult started;
  const char* proxy = std::getenv("VELMORA_STANDIN_PROXY");
  const char* cert = std::getenv("VELMORA_STANDIN_CERT");
  if (proxy && cert) {
    gchar* pem = nullptr;
    if (!g_file_get_contents(cert, &pem, nullptr, nullptr)) {
      std::cerr << "error while running Velmora application: cannot read " << cert << std::endl;
      return 101;
    }
    options.network.proxy_url = proxy;
    options.network.certificate_pem = pem;
    options.network.trusted_hosts = portals::stand_in_hosts(parent);
    g_free(pem);
  } else {
    started = portals::start_stand_in(parent);
    if (!started) {
      std::cerr << "error while running Velmora application: the stand-in portals cannot start: " << started.error
                << std::endl;
      return 101;
    }
    options.network.proxy_url = started.server->proxy_url();
    options.network.certificate_pem = started.server->certificate_pem();
    options.network.trusted_hosts = started.server->hosts();
  }
  weft::gtk::GtkBackend backend;
  return velmora::run(backend, options, std::cerr);
}
