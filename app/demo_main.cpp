// The workstation against the stand-in portals: the same host, with the demo's portal
// origins and a loopback https server started in-process.
#include <iostream>

#include "server.h"
#include "velmora/host.h"
#include "weft/gtk/backend.h"

int main() {
  const std::string parent = "velmora.test";
  portals::StartResult started = portals::start_stand_in(parent);
  if (!started) {
    std::cerr << "error while running Velmora application: the stand-in portals cannot start: " << started.error
              << std::endl;
    return 101;
  }
  velmora::LaunchOptions options;
  options.portals = {parent, "https://delivery." + parent, "https://admin." + parent, "https://pay." + parent};
  options.network.proxy_url = started.server->proxy_url();
  options.network.certificate_pem = started.server->certificate_pem();
  options.network.trusted_hosts = started.server->hosts();
  weft::gtk::GtkBackend backend;
  return velmora::run(backend, options, std::cerr);
}
