// The bounded reader with byte lists read as bytes must read exactly what the JSON library's own
// parser reads: the same refusals and, once its byte lists are numbers again, the same value to
// the letter (255 is not 255.0, nor -0.0 a byte 0). Twice: with every list a byte-list place, and
// through the bridge's call decoder with its own pixel-list places.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "bridge/message.h"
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

// Equal to the letter, as the page reads the value back.
bool same(const Json& read, const Json& reference) { return as_numbers(read).dump() == reference.dump(); }

// A call's arguments as the JSON library reads them, when the text is a call decode_call takes.
bool reference_call_args(const Json& reference, Json& args) {
  if (!reference.is_object()) return false;
  auto id = reference.find("id");
  auto command = reference.find("cmd");
  if (id == reference.end() || !id->is_number_integer() || id->get<int64_t>() <= 0) return false;
  if (command == reference.end() || !command->is_string()) return false;
  auto found = reference.find("args");
  if (found != reference.end() && !found->is_object()) return false;
  args = found == reference.end() ? Json::object() : *found;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = quillet::parse_bounded_json(text, {1 << 20, 64}, everywhere);
  if (!read && read.error().beyond_bounds) return 0;
  const Json reference = Json::parse(text, nullptr, false);
  require(read.has_value() == !reference.is_discarded());
  if (!read) return 0;
  require(same(*read, reference));

  auto call = quillet::decode_call(text);
  Json args;
  require(call.has_value() == reference_call_args(reference, args));
  if (call) require(same(call->args, args));
  return 0;
}
