// Scripts that the host gives to pages.
#pragma once

#include <string>

namespace velmora {

// The portal init script, run at the start of every portal document.
const std::string& portal_init_script();

}  // namespace velmora
