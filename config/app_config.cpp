// The application's static configuration: identity, the one window, the shell page's
// embedded files and the network settings that a program hands in.
#include "velmora/desktop.h"
#include "velmora/embedded.h"
#include "velmora/host.h"
#include "velmora/navigation.h"

namespace velmora {

// The desktop entry, the icons and the metadata are named after this id, and it is the
// window's class. An object of its own, so that the program carries it as one string
// whatever the optimiser does with a literal (the installed-tree test looks for it).
extern const char application_id[];
const char application_id[] = "com.velmora.ecosystem";

weft::AppConfig build_config(const LaunchOptions& options) {
  weft::AppConfig config;
  const bool demo = options.edition == Edition::demo;
  config.identity = demo ? weft::Identity{"Velmora Demo", "1.0.0", "com.velmora.ecosystem.Demo"}
                         : weft::Identity{"Velmora", "1.0.0", application_id};

  weft::WindowConfig main;
  main.label = "main";
  main.title = demo ? "Velmora Ecosystem Workstation (Demo)" : "Velmora Ecosystem Workstation";
  main.url = "index.html";
  main.width = 1440;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  main.centered = true;
  main.title_band_height = title_bar_height;
  config.windows.push_back(main);

  config.global_bridge = true;
  config.assets = shell_assets();
  config.window_icon_png = window_icon_png();
  config.app_icon_png = app_icon_png();
  config.bundle_info = bundle_info_plist();
  config.access.parent_domain = options.portals.parent_domain;
  config.network = options.network;
  config.data_dir = options.data_dir;
  config.cache_dir = options.cache_dir;
  config.config_dir = options.config_dir;
  config.notification_origins = notification_origins(make_portal_table(options.portals));
  // Orders are typed in English and in Bengali.
  config.spelling_languages = {"en_US", "bn_BD"};
  // The portals' own hosts are reached over https only, and cookies last past a run only for
  // the portals' domain.
  config.cookie_domain = options.portals.parent_domain;
  const PortalHostNames hosts = portal_host_names(make_portal_table(options.portals));
  for (const std::string& host : {hosts.delivery, hosts.admin, hosts.pay})
    if (!host.empty()) config.https_only_hosts.push_back(host);
  return config;
}

}  // namespace velmora
