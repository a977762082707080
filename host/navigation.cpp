#include "velmora/navigation.h"

#include "velmora/host.h"
#include "weft/url.h"

namespace velmora {

// Until the full policy lands: a portal view never moves onto another portal's host, and
// anything that is not a web address is dropped. Other web addresses go on, because the
// engine reports the loads of frames inside a page here as well.
weft::NavigationDecision handle_portal_navigation(weft::App& app, const std::string& label, const std::string& url) {
  auto target = weft::parse_url(url);
  if (!target || (target->scheme != "https" && target->scheme != "http")) return weft::NavigationDecision::deny;
  for (const Portal& portal : portal_table(app)) {
    auto origin = weft::parse_url(portal.origin);
    if (origin && target->hostname() == origin->hostname() && portal.view_label != label)
      return weft::NavigationDecision::deny;
  }
  return weft::NavigationDecision::allow;
}

}  // namespace velmora
