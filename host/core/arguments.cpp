/*
 * Builds the reason texts for failed decoding, and the decoders for scalars, byte lists and
 * callback numbers. Each decoder checks the JSON kind first and the range second. A wrong kind
 * gives invalid_type and a right kind out of range gives invalid_value, and describe() names the
 * given value in both. invalid_args wraps a reason with the key and command name.
 */
#include "core/arguments.h"

#include <cmath>
#include <limits>

namespace quillet {
namespace {

// How a reason names the value it was given.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Shows the string in JSON form, quotes included. Invalid UTF-8 is replaced instead of
      // throwing, so the message can always be built.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
    // decode_bytes accepts binary as well as a list of bytes, so both are named alike.
    case Json::value_t::binary:  // a list of bytes, read as such
      return "sequence";
    default:
      return "map";
  }
}

Decoded<uint8_t> decode_u8(const Json& value) {
  auto number = TRY(decode_integer(value, 0, 255, "u8"));
  return static_cast<uint8_t>(number);
}

}  // namespace

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  std::string list;
  // Each name is backticked and the names are joined with commas, so {"a", "b"} gives `a`, `b`.
  for (std::string_view variant : variants) list += (list.empty() ? "`" : ", `") + std::string(variant) + "`";
  return "unknown variant `" + std::string(found) + "`, expected one of " + list;
}

Decoded<std::string> decode_one_of(const Json& value, std::span<const std::string_view> names,
                                   std::string_view expected) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, expected));
  const auto& text = value.get_ref<const std::string&>();
  for (std::string_view name : names) {
    if (text == name) return text;
  }
  return std::unexpected(unknown_variant(text, names));
}

Decoded<int64_t> decode_integer(const Json& value, int64_t low, uint64_t high, std::string_view expected) {
  // An unsigned value is checked only against high, since it may exceed INT64_MAX. A signed value
  // is checked against low, and against high when it is not negative. With decode_u32, -1 fails
  // low 0 and 4294967296 fails high. A number with a fraction, even 1.0, falls through to
  // invalid_type.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > high) return std::unexpected(invalid_value(value, expected));
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    if (number < low || (number >= 0 && static_cast<uint64_t>(number) > high)) {
      return std::unexpected(invalid_value(value, expected));
    }
    return number;
  }
  return std::unexpected(invalid_type(value, expected));
}

Decoded<bool> decode_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Decoded<uint32_t> decode_u32(const Json& value) {
  auto number = TRY(decode_integer(value, 0, std::numeric_limits<uint32_t>::max(), "u32"));
  return static_cast<uint32_t>(number);
}

Decoded<int32_t> decode_i32(const Json& value) {
  auto number = TRY(decode_integer(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32"));
  return static_cast<int32_t>(number);
}

Decoded<double> decode_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  const double number = value.get<double>();
  // Any number kind is accepted and read as a double. A non-finite result is refused, so callers
  // only get finite values.
  if (!std::isfinite(number)) return std::unexpected(invalid_value(value, "a finite f64"));
  return number;
}

Decoded<std::string> decode_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Decoded<std::vector<uint8_t>> decode_bytes(const Json& value) {
  // Binary data is copied as it stands. A plain array is checked entry by entry through decode_u8,
  // so 256 or -1 fails with "expected u8".
  if (value.is_binary()) return std::vector<uint8_t>(value.get_binary().begin(), value.get_binary().end());
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence of u8"));
  return decode_each<uint8_t>(value, decode_u8);
}

Decoded<int64_t> decode_callback(const Json& value) {
  return decode_integer(value, 0, (uint64_t{1} << 53) - 1, "a callback number");
}

std::expected<shell::RgbaImage, std::string> make_rgba_image(RgbaParts parts) {
  auto& [rgba, width, height] = parts;
  // Divisibility is checked first so that the pixel count below is exact. For example, 4096 bytes
  // for 32 x 32 passes, but 4095 fails here.
  if (rgba.size() % 4 != 0) {
    return std::unexpected("The length of the `rgba` argument (" + std::to_string(rgba.size()) +
                           ") is not divisible by 4");
  }
  const uint64_t supplied = rgba.size() / 4;
  // The product is taken in 64 bits, so 65536 x 65536 does not wrap to 0 as it would in 32 bits.
  const uint64_t expected = uint64_t{width} * height;
  if (supplied != expected) {
    return std::unexpected("The image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                           std::to_string(expected) + " pixels, but " + std::to_string(supplied) + " were supplied");
  }
  return shell::RgbaImage{std::move(rgba), width, height};
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

const Json* Arguments::find(std::string_view key) const {
  // Arguments that are not an object, such as an array or null, read as having no keys. required()
  // then reports a missing field, and optional() gives nullopt.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

}  // namespace quillet
