#pragma once
// Decoding of a call's named arguments, for the bridge and every service alike. A decoder turns
// one JSON value into a typed value or gives the reason it cannot; Arguments reads a key with a
// decoder and turns a failure into the argument error
// "invalid args `<key>` for command `<command>`: <reason>". Every reason text is made here.
//
// Threads: pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace quillet {

using Json = nlohmann::json;

// A decoded value, or the decoder's reason.
template <class T>
using Decoded = std::expected<T, std::string>;
template <class T>
using Decoder = Decoded<T> (*)(const Json&);

// The reasons, for decoders written elsewhere: "missing field `<name>`", "invalid type: <what was
// given>, expected <expected>", "invalid value: <what was given>, expected <expected>".
std::string missing_field(std::string_view name);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

Decoded<bool> decode_bool(const Json& value);
// An integer within [low, high]; a number with a fraction point is not an integer on the wire.
Decoded<int64_t> decode_integer(const Json& value, int64_t low, uint64_t high, std::string_view expected);
Decoded<uint32_t> decode_u32(const Json& value);
Decoded<int32_t> decode_i32(const Json& value);
Decoded<double> decode_f64(const Json& value);
Decoded<std::string> decode_string(const Json& value);
// A list of integers 0 to 255.
Decoded<std::vector<uint8_t>> decode_bytes(const Json& value);
// A page callback number: an integer 0 to 2^53 - 1 (a number the page can hold exactly).
Decoded<int64_t> decode_callback(const Json& value);

// {"Logical": {"width", "height"}} or {"Physical": {...}}. Values outside the unsigned 32-bit
// range are refused in both forms, so the platform never sees a size it cannot represent.
using SizeArgument = std::variant<shell::LogicalSize, shell::PhysicalSize>;
Decoded<SizeArgument> decode_size(const Json& value);
// {"Logical": {"x", "y"}} or {"Physical": {...}}, within the signed 32-bit range.
using PositionArgument = std::variant<shell::LogicalPosition, shell::PhysicalPosition>;
Decoded<PositionArgument> decode_position(const Json& value);
// null (remove the backdrop) or {"effects": [names], "state"?, "radius"?, "color"?}.
Decoded<std::optional<shell::WindowEffects>> decode_effects(const Json& value);
Decoded<shell::ResizeEdge> decode_resize_edge(const Json& value);
// An image handle, or {"rgba", "width", "height"} whose pixel count matches its size.
using ImageArgument = std::variant<uint32_t, shell::RgbaImage>;
Decoded<ImageArgument> decode_image(const Json& value);
// Letters, digits, "-", "/", ":" and "_" only.
Decoded<std::string> decode_event_name(const Json& value);
// {"kind": "Any"} (label empty) or {"kind": "AnyLabel" | "Window" | "Webview" | "WebviewWindow",
// "label": ...}.
struct EventTarget {
  std::optional<std::string> label;  // nullopt: any
};
Decoded<EventTarget> decode_event_target(const Json& value);

// Builds an image from straight RGBA bytes; the byte count must be a multiple of 4 and give
// exactly width x height pixels.
std::expected<shell::RgbaImage, std::string> make_rgba_image(std::vector<uint8_t> rgba, uint32_t width,
                                                             uint32_t height);

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The arguments of one call. The command name is the one the error texts show: without the
// "plugin:<module>|" prefix.
class Arguments {
 public:
  Arguments(std::string_view command, const Json& args) : command_(command), args_(args) {}

  template <class T>
  std::expected<T, std::string> required(std::string_view key, Decoder<T> decode) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(invalid_args(key, command_, missing_field(key)));
    Decoded<T> decoded = decode(*value);
    if (!decoded) return std::unexpected(invalid_args(key, command_, decoded.error()));
    return decoded;
  }

  // A missing key or null gives nullopt.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key, Decoder<T> decode) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    Decoded<T> decoded = decode(*value);
    if (!decoded) return std::unexpected(invalid_args(key, command_, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

 private:
  const Json* find(std::string_view key) const;
  std::string_view command_;
  const Json& args_;
};

}  // namespace quillet
