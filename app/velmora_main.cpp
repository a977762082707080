// The workstation against the portals configured when it was built.
#include <iostream>

#include "velmora/build_origins.h"
#include "velmora/host.h"
#include "weft/gtk/backend.h"

int main() {
  velmora::LaunchOptions options;
  options.portals = {VELMORA_PARENT_DOMAIN, VELMORA_DELIVERY_ORIGIN, VELMORA_ADMIN_ORIGIN, VELMORA_PAY_ORIGIN};
  weft::gtk::GtkBackend backend;
  return velmora::run(backend, options, std::cerr);
}
