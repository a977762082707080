// Runs the application on the in-memory backend for a unit test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "velmora/host.h"
#include "weft/testing/backend.h"

namespace unit {

inline velmora::LaunchOptions launch_options() {
  velmora::LaunchOptions o;
  o.portals = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test", "https://pay.velmora.test"};
  return o;
}

// Runs the application and calls `body` once it has started, with the log cleared.
inline void with_app(weft::testing::TestBackend& backend,
                     const std::function<void(weft::App&, weft::testing::TestBackend&)>& body) {
  backend.drive = [&](weft::App& app, weft::testing::TestBackend& b) {
    b.clear_log();
    body(app, b);
  };
  std::ostringstream err;
  ASSERT_EQ(velmora::run(backend, launch_options(), err), 0) << err.str();
}

}  // namespace unit
