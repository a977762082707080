/*
 * Builds JavaScript source for the host to hand to its web views; nothing runs here. Text
 * arguments pass through weft::json_literal, so a quote in them cannot end the literal. Page
 * functions are called behind a typeof test, so a page without them raises no error.
 */
#include "velmora/scripts.h"

#include "velmora/embedded.h"

namespace velmora {

const std::string& portal_init_script() {
  static const std::string script(portal_init_source());
  return script;
}

std::string tab_sync_script(std::string_view key) {
  return "if (typeof window.setActiveTabUi === 'function') { window.setActiveTabUi(" + weft::json_literal(key) + "); }";
}

std::string portal_badge_script(std::string_view key, std::string_view text, bool notified) {
  return "if (typeof window.setPortalBadgeUi === 'function') { window.setPortalBadgeUi(" + weft::json_literal(key) +
         ", " + weft::json_literal(text) + ", " + (notified ? "true" : "false") + "); }";
}

std::string portal_zoom_script(std::string_view key, std::string_view text) {
  return "if (typeof window.setPortalZoomUi === 'function') { window.setPortalZoomUi(" + weft::json_literal(key) + ", " +
         weft::json_literal(text) + "); }";
}

// The origin a document holds cannot be changed by its scripts (the location object's
// members are unforgeable), so the check is made by the engine's own word, in the document
// the script runs in.
std::string login_sync_script(std::string_view token, const weft::Json& user, std::string_view csrf,
                              std::string_view origin) {
  // The user goes in as bare JSON text, so the page receives the value itself and not a string to
  // parse.
  return "if (window.location.origin === " + weft::json_literal(origin) +
         " && typeof window.receiveEcosystemSync === 'function') { window.receiveEcosystemSync(" +
         weft::json_literal(token) + ", " + weft::json_text(user) + ", " + weft::json_literal(csrf) + "); }";
}

std::string logout_script(std::string_view origin) {
  return "if (window.location.origin === " + weft::json_literal(origin) +
         " && typeof window.receiveEcosystemLogout === 'function') {{ window.receiveEcosystemLogout(); }}";
}

std::string order_message_script(std::string_view text, std::string_view origin) {
  // The browser delivers the message only if the window's origin matches this target, so no
  // separate origin test is needed.
  return "window.postMessage({ type: 'VELMORA_AUTO_PASTE_ORDER', text: " + weft::json_literal(text) + " }, " +
         weft::json_literal(origin) + ");";
}

std::string product_edit_script(std::string_view target) {
  const std::string j = weft::json_literal(target);
  // In the fallback, "x#/edit/7" sets the hash to "/edit/7"; without a '#' the whole target is
  // used. The direct handleHash call also covers a hash that is already set, for which the browser
  // fires no hashchange event.
  return "if (typeof window.navigateToProductEdit === 'function') { window.navigateToProductEdit(" + j +
         "); } else { var raw = " + j +
         "; var h = raw.indexOf('#') !== -1 ? raw.split('#')[1] : raw; window.location.hash = h; "
         "if (typeof window.handleHash === 'function') window.handleHash(); }";
}

}  // namespace velmora
