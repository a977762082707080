// The navigation policy of the portal views, the action links that the portal init script
// writes, and the two operations the policy hands addresses to.
#pragma once

#include <string>
#include <string_view>

#include "velmora/host.h"
#include "weft/app.h"
#include "weft/url.h"

namespace velmora {

// The host names of the three portal origins, as the URL parser serializes them.
struct PortalHosts {
  std::string_view delivery;
  std::string_view admin;
  std::string_view pay;
};

// What becomes of a navigation.
enum class NavigationStep {
  allow,                    // the view loads the address
  deny,                     // nothing happens
  switch_portal,            // refused; `argument` is the portal key to show
  open_admin_product_edit,  // refused; `argument` is the product-edit target
  open_url,                 // refused; `argument` is the text for the default browser
};

struct NavigationVerdict {
  NavigationStep step = NavigationStep::deny;
  std::string argument;
  bool operator==(const NavigationVerdict&) const = default;
};

// The policy as a pure function of the view's label, the parsed target address and the
// portal hosts. An address on the view's own host is allowed, whatever its scheme, port,
// path or query; an action link is always refused, after its action when the action is
// known and has a parameter; another portal's host is a switch (a product-edit address on
// the admin host opens the editor); anything else goes to the default browser. Host names
// compare byte for byte. Allowing allocates nothing.
NavigationVerdict decide_navigation(std::string_view label, const weft::Url& target, const PortalHosts& hosts);

// The portal hosts of a portal table; views into its origins' host names, so the table
// must outlive them.
struct PortalHostNames {
  std::string delivery, admin, pay;
  PortalHosts view() const { return {delivery, admin, pay}; }
};
PortalHostNames portal_host_names(const PortalTable& table);

// The navigation hook of the portal view `label`: decides `request` and carries out what
// the decision asks for (a switch, the product editor, the default browser). A frame
// inside a portal page loads what it asks for in place; an address that only the main
// frame would refuse goes on while the engine has not said which frame it is for.
weft::NavigationDecision handle_portal_navigation(weft::App& app, std::string_view label,
                                                  const weft::NavigationRequest& request);

// Hands text to the default browser: trimmed of Unicode white space at both ends, and
// only as an absolute http, https, mailto or tel address, never as an option. Anything
// else is dropped without a report.
void open_url(weft::App& app, const std::string& text);

// Shows the admin portal and opens its product editor for `target`.
void open_admin_product_edit(weft::App& app, const std::string& target);

}  // namespace velmora
