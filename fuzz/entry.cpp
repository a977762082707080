// The libFuzzer entry of one target; FUZZ_CHECK names the property routine it feeds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
