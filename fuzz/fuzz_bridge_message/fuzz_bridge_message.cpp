// Messages as the page's web process might post them: decoding must never crash, whatever the
// size or nesting, and everything the bridge then does with a call (decode its arguments, write
// the answer back as text) must stay within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/decoders.h"
#include "core/arguments.h"
#include "bridge/message.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Runs every argument decoder on value, as the commands would.
void decode_everything(const quillet::Json& value) {
  using namespace quillet;
  (void)decode_bool(value);
  (void)decode_u32(value);
  (void)decode_i32(value);
  (void)decode_f64(value);
  (void)decode_string(value);
  (void)decode_bytes(value);
  (void)decode_callback(value);
  (void)decode_size(value);
  (void)decode_position(value);
  (void)decode_effects(value);
  (void)decode_resize_edge(value);
  (void)decode_image(value);
  (void)decode_event_name(value);
  (void)decode_event_target(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = decode_call(text);
  if (!call) {
    require(call.error().error.starts_with("invalid bridge message: "));
    require(!call.error().id || *call.error().id > 0);
    return 0;
  }
  require(call->id > 0 && call->args.is_object());
  for (const auto& [key, value] : call->args.items()) {
    decode_everything(value);
    const Arguments arguments(call->command, call->args);
    (void)arguments.optional<std::string>(key, decode_event_name);
  }
  // The bridge echoes parts of a call in its answers and events.
  const Json answer = {{"id", call->id}, {"ok", true}, {"value", call->args}};
  (void)answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
