// Feeds arbitrary bytes to the placement file reader. Whatever it accepts must survive a write
// and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/window_state/placement_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet::window_state;
  auto read = parse_placement_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  auto again = parse_placement_file(serialize_placement_file(*read));
  if (!again || *again != *read) std::abort();
  return 0;
}
