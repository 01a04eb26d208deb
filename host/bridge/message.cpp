#include "bridge/message.h"

#include "core/bounded_json.h"

namespace quillet {
namespace {

using Json = nlohmann::json;

// The largest message the page sends is a window icon as a list of numbers (256 x 256 pixels come
// to about 1 MiB of text); nothing the page sends nests more than a few levels.
constexpr JsonBounds kMessageBounds{8 * 1024 * 1024, 64};

// The call's id, when the message carries a usable one; without it nothing can be answered.
std::optional<int64_t> call_id(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer() || id->get<int64_t>() <= 0) return std::nullopt;
  return id->get<int64_t>();
}

}  // namespace

// Read as bytes, a 64 x 64 picture never becomes 16,384 JSON values.
bool is_pixel_list(std::span<const std::string> names) {
  return names.size() >= 2 && names.size() <= 3 && names.front() == "args" && names.back() == "rgba" &&
         (names.size() == 2 || names[1] == "value");
}

std::expected<Call, MessageRefusal> decode_call(std::string_view text) {
  auto parsed = parse_bounded_json(text, kMessageBounds, is_pixel_list);
  if (!parsed) {
    // A call too large or too deep to read is still answered, when its id can be found.
    std::optional<int64_t> id = parsed.error().beyond_bounds ? top_level_integer(text, "id") : std::nullopt;
    if (id && *id <= 0) id.reset();
    return std::unexpected(MessageRefusal{id, "invalid bridge message: " + parsed.error().message});
  }
  Json& message = *parsed;
  const std::optional<int64_t> id = call_id(message);
  if (!id) return std::unexpected(MessageRefusal{std::nullopt, "invalid bridge message: no call id"});
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    return std::unexpected(MessageRefusal{id, "invalid bridge message: `cmd` must be a command name"});
  }
  auto args = message.find("args");
  if (args != message.end() && !args->is_object()) {
    return std::unexpected(MessageRefusal{id, "invalid bridge message: `args` must be an object"});
  }
  return Call{*id, command->get<std::string>(), args == message.end() ? Json::object() : std::move(*args)};
}

}  // namespace quillet
