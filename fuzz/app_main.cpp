// The driver of the fuzzers that need the running application (the bridge, the navigation
// hook): the application runs once on the in-memory backend, and libFuzzer is driven from
// inside it, so that every input goes through the real dispatcher, access rules, policy and
// host commands without starting the application again. FUZZ_APP_CHECK names the routine.
#include <cstddef>
#include <cstdint>
#include <iostream>

#include "checks.h"
#include "velmora/host.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const std::uint8_t*, std::size_t));

namespace {

weft::App* running_app = nullptr;
weft::testing::TestBackend* running_backend = nullptr;

int one_input(const std::uint8_t* data, std::size_t size) {
  FUZZ_APP_CHECK(*running_app, *running_backend, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::LaunchOptions options;
  options.portals = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test",
                     "https://pay.velmora.test"};
  weft::testing::TestBackend backend;
  int status = 0;
  backend.drive = [&](weft::App& app, weft::testing::TestBackend& b) {
    running_app = &app;
    running_backend = &b;
    status = LLVMFuzzerRunDriver(&argc, &argv, one_input);
  };
  int run_status = velmora::run(backend, options, std::cerr);
  return status ? status : run_status;
}
