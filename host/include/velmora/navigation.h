// The navigation policy of the portal views.
#pragma once

#include <string>

#include "weft/app.h"

namespace velmora {

// Decides a navigation that the view `label` is about to make to `url`.
weft::NavigationDecision handle_portal_navigation(weft::App& app, const std::string& label, const std::string& url);

}  // namespace velmora
