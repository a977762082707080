// The navigation policy of the portal views, the action links that the portal init script
// writes, and the two operations the policy hands addresses to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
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
  upgrade,                  // refused; `argument` is the same address over https, for the view itself
};

struct NavigationVerdict {
  NavigationStep step = NavigationStep::deny;
  std::string argument;
  bool operator==(const NavigationVerdict&) const = default;
};

// The policy as a pure function of the view's label, the parsed target address and the
// portal hosts. The view's own origin is allowed, whatever its path or query; plain http on
// the view's own host (its default port) is upgraded to https, as a browser does for a host
// on its HSTS list; another port of the own host is another site. An action link is always
// refused, after its action when the action is known and has a parameter; another portal's
// host is a switch (a product-edit address on the admin host opens the editor); anything
// else goes to the default browser. Host names compare byte for byte. Allowing allocates
// nothing.
NavigationVerdict decide_navigation(std::string_view label, const weft::Url& target, const PortalHosts& hosts);

// Who asks for a navigation, as the platform reports it, and whether the asking view is
// the portal on show.
struct Requester {
  weft::NavigationSource source = weft::NavigationSource::unknown;
  bool user_gesture = false;
  bool on_show = false;
};

// Why a step of a verdict is not carried out.
enum class Refusal {
  none,
  another_site,  // a document of another origin would move the portal's own page
  not_the_page,  // only the portal's own page may switch portals, open the editor or send an action link
  hidden,        // a hidden portal acts only with the user's gesture, and never switches
  no_gesture,    // a frame hands an address to the desktop only with the user's gesture
  too_often,     // more than one hand-off to the desktop a second from one view
};

// What browsers' pop-up blockers do, as a pure function of the step a verdict asks for,
// where it would load and who asks:
//  - the page of the portal on show switches portals and opens the product editor; nothing
//    else ever does, a hidden portal's page and any frame included;
//  - the page of the portal on show hands addresses to the desktop; anyone else only with
//    the user's gesture;
//  - a document of another origin moves the portal's own page only with the user's gesture.
Refusal gate(NavigationStep step, weft::NavigationTarget target, const Requester& who);

// The longest text handed to the desktop, in bytes.
inline constexpr std::size_t max_hand_off_bytes = 8 * 1024;

// The text the desktop is given for an address, or nothing: web addresses as the parser
// writes them; mail addresses with their recipients and only the fields "to", "cc", "bcc",
// "subject" and "body" (a mail program may read others, "attach" among them, as orders to
// attach local files); telephone addresses with only a number's characters (a leading "+"
// and digits). Anything else, and anything longer than max_hand_off_bytes, gives nothing.
std::optional<std::string> desktop_address(const weft::Url& address);

// The hand-offs to the desktop made from each portal view, and the refusals already logged:
// at most one hand-off a second from one view, and one line in the log for the first
// refusal of each view.
struct NavigationGuard {
  std::map<std::string, std::int64_t, std::less<>> last_hand_off_ms;
  std::set<std::string, std::less<>> refusal_logged;
  // Milliseconds of a steady clock; tests set their own.
  std::function<std::int64_t()> clock;
  // Where refusals are logged; standard error by default.
  std::function<void(const std::string&)> log;
};
inline constexpr std::int64_t hand_off_interval_ms = 1000;

// The portal hosts of a portal table; views into its origins' host names, so the table
// must outlive them.
struct PortalHostNames {
  std::string delivery, admin, pay;
  PortalHosts view() const { return {delivery, admin, pay}; }
};
PortalHostNames portal_host_names(const PortalTable& table);

// The navigation hook of the portal view `label`: decides `request`, checks that its
// requester may have what the decision asks for (gate) and carries that out (a switch, the
// product editor, the default browser, the https address). A frame inside a portal page
// loads what it asks for in place; an address that only the main frame would refuse goes
// on while the engine has not said which frame it is for.
weft::NavigationDecision handle_portal_navigation(weft::App& app, std::string_view label,
                                                  const weft::NavigationRequest& request);

// Hands text to the default browser: trimmed of Unicode white space at both ends, and
// only as an absolute http, https, mailto or tel address in its safe form (desktop_address),
// never as an option. Anything else is dropped without a report.
void open_url(weft::App& app, const std::string& text);

// Shows the admin portal and opens its product editor for `target`.
void open_admin_product_edit(weft::App& app, const std::string& target);

}  // namespace velmora
