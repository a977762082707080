// Scripts that the host gives to pages.
#pragma once

#include <string>
#include <string_view>

#include "weft/json.h"

namespace velmora {

// The portal init script, run at the start of every portal document.
const std::string& portal_init_script();

}  // namespace velmora

namespace velmora {

// Evaluated in a portal view that is switched to.
inline constexpr std::string_view activation_script =
    "document.documentElement.classList.add('is-mac-app'); window.dispatchEvent(new Event('resize')); "
    "if (typeof window.checkEcosystemAuth === 'function') { window.checkEcosystemAuth(true); }";

// Calls the shell page's setActiveTabUi with `key`, when the page defines it.
std::string tab_sync_script(std::string_view key);
// Calls the shell page's setPortalBadgeUi: the count shown on the tab of `key` ("" for
// none) and whether a notification marks it.
std::string portal_badge_script(std::string_view key, std::string_view text, bool notified);
// Calls the shell page's setPortalZoomUi: the zoom shown beside the tab of `key` ("" at 100 %).
std::string portal_zoom_script(std::string_view key, std::string_view text);
// Hands the login values to a portal page's receiveEcosystemSync, when it defines it and
// only in a document of `origin`: the host checks the page it sends the script to, but the
// view may have moved to another document (plain http, another site) by the time the
// script runs, and the token must never reach that one.
std::string login_sync_script(std::string_view token, const weft::Json& user, std::string_view csrf,
                              std::string_view origin);
// Calls a portal page's receiveEcosystemLogout, when it defines it, in a document of
// `origin` only.
std::string logout_script(std::string_view origin);
// Posts an order text to the delivery page as a window message, for a page of `origin`
// only: a page of any other origin that the view holds by the time it runs gets nothing.
std::string order_message_script(std::string_view text, std::string_view origin);
// Opens the admin page's product editor for `target`: through the page's
// navigateToProductEdit when it has one, otherwise by the location hash.
std::string product_edit_script(std::string_view target);

}  // namespace velmora
