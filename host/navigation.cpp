#include "velmora/navigation.h"

#include "velmora/host.h"
#include "weft/url.h"

namespace velmora {

// Until the full policy lands, each portal view stays on its own portal's host and every
// other navigation is dropped.
weft::NavigationDecision handle_portal_navigation(weft::App& app, const std::string& label, const std::string& url) {
  const PortalTable& portals = portal_table(app);
  auto target = weft::parse_url(url);
  if (!target) return weft::NavigationDecision::deny;
  for (const Portal& portal : portals) {
    if (portal.view_label != label) continue;
    auto own = weft::parse_url(portal.origin);
    if (own && target->scheme == "https" && target->hostname() == own->hostname())
      return weft::NavigationDecision::allow;
  }
  return weft::NavigationDecision::deny;
}

}  // namespace velmora
