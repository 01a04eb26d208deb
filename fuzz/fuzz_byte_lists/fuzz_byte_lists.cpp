// The bounded reader with every list a byte-list place must read exactly what the JSON library's
// own parser reads: the same refusals and, once its byte lists are numbers again, the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/bounded_json.h"

namespace {

using Json = nlohmann::json;

void require(bool condition) {
  if (!condition) std::abort();
}

bool everywhere(std::span<const std::string>) { return true; }

// The value with each byte list written as a list of numbers (depth is bounded by the reader).
Json as_numbers(const Json& value) {
  if (value.is_binary()) {
    Json list = Json::array();
    for (uint8_t byte : value.get_binary()) list.push_back(byte);
    return list;
  }
  if (!value.is_structured()) return value;
  Json copy = value.is_array() ? Json::array() : Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_array()) copy.push_back(as_numbers(*it));
    else copy[it.key()] = as_numbers(*it);
  }
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = quillet::parse_bounded_json(text, {1 << 20, 64}, everywhere);
  if (!read && read.error().beyond_bounds) return 0;
  const Json reference = Json::parse(text, nullptr, false);
  require(read.has_value() == !reference.is_discarded());
  if (read) require(as_numbers(*read) == reference);
  return 0;
}
