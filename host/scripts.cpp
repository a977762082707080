#include "velmora/scripts.h"

#include "velmora/embedded.h"

namespace velmora {

const std::string& portal_init_script() {
  static const std::string script(portal_init_source());
  return script;
}

}  // namespace velmora
