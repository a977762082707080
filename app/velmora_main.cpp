// The workstation: the portals of the configuration file, else those it was built with.
#include <glib.h>

#include <iostream>

#include "velmora/build_origins.h"
#include "velmora/portal_config.h"
#include "velmora/product.h"
#include "weft/gtk/backend.h"
#include "weft/small_file.h"

// Gathers the process's inputs into one start record, hands it to run_product with a GTK backend,
// and returns the result as the exit status.
int main(int argc, char** argv) {
  velmora::ProductStart start;
  // Skips argv[0], the program name.
  start.args.assign(argv + 1, argv + argc);
  start.user_file = velmora::user_portal_file(g_get_user_config_dir());
  start.built_in = {VELMORA_PARENT_DOMAIN, VELMORA_DELIVERY_ORIGIN, VELMORA_ADMIN_ORIGIN, VELMORA_PAY_ORIGIN};
  // Nothing is read yet: reading happens when this is called, with max_portal_file_bytes as the
  // limit.
  start.read_file = [](const std::string& path) {
    return weft::read_small_file(path, velmora::max_portal_file_bytes);
  };
  weft::gtk::GtkBackend backend;
  return velmora::run_product(backend, start, std::cout, std::cerr);
}
