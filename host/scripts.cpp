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

std::string login_sync_script(std::string_view token, const weft::Json& user, std::string_view csrf) {
  return "if (typeof window.receiveEcosystemSync === 'function') { window.receiveEcosystemSync(" +
         weft::json_literal(token) + ", " + weft::json_text(user) + ", " + weft::json_literal(csrf) + "); }";
}

std::string order_message_script(std::string_view text) {
  return "window.postMessage({ type: 'VELMORA_AUTO_PASTE_ORDER', text: " + weft::json_literal(text) + " }, '*');";
}

}  // namespace velmora
