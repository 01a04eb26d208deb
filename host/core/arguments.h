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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/try.h"
#include "shell/shell.h"

namespace quillet {

using Json = nlohmann::json;

// A decoded value, or the decoder's reason.
template <class T>
using Decoded = std::expected<T, std::string>;
template <class T>
using Decoder = Decoded<T> (*)(const Json&);

// The reasons, for decoders written elsewhere: "missing field `<name>`", "invalid type: <what was
// given>, expected <expected>", "invalid value: <what was given>, expected <expected>", "unknown
// variant `<found>`, expected one of `<a>`, `<b>`".
std::string missing_field(std::string_view name);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);

// One member of a JSON object, decoded; the reason names the member: "`<name>`: <reason>".
template <class T, class Decode>
Decoded<T> member(const Json& object, std::string_view name, Decode decode) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(missing_field(name));
  Decoded<T> decoded = decode(*it);
  if (!decoded) return std::unexpected("`" + std::string(name) + "`: " + decoded.error());
  return decoded;
}

// A string that is one of the names.
Decoded<std::string> decode_one_of(const Json& value, std::span<const std::string_view> names,
                                   std::string_view expected);

Decoded<bool> decode_bool(const Json& value);
// An integer within [low, high]; a number with a fraction point is not an integer on the wire.
Decoded<int64_t> decode_integer(const Json& value, int64_t low, uint64_t high, std::string_view expected);
Decoded<uint32_t> decode_u32(const Json& value);
Decoded<int32_t> decode_i32(const Json& value);
Decoded<double> decode_f64(const Json& value);
Decoded<std::string> decode_string(const Json& value);
// A list of integers 0 to 255.
Decoded<std::vector<uint8_t>> decode_bytes(const Json& value);
// Each entry of a JSON array, decoded; the first entry that fails gives the reason. The caller
// has checked that the value is an array.
template <class T>
Decoded<std::vector<T>> decode_each(const Json& array, Decoder<T> decode) {
  std::vector<T> items;
  items.reserve(array.size());
  for (const Json& entry : array) items.push_back(TRY(decode(entry)));
  return items;
}
// A page callback number: an integer 0 to 2^53 - 1 (a number the page can hold exactly).
Decoded<int64_t> decode_callback(const Json& value);

// Straight RGBA image data as a call carries it: the members "rgba", "width" and "height".
struct RgbaParts {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reads the three members in that order through read(key, decoder), which returns the decoded
// value or the reason in the caller's words; the first failure is the answer.
template <class Read>
std::expected<RgbaParts, std::string> read_rgba_parts(const Read& read) {
  auto rgba = TRY(read("rgba", Decoder<std::vector<uint8_t>>{decode_bytes}));
  auto width = TRY(read("width", Decoder<uint32_t>{decode_u32}));
  auto height = TRY(read("height", Decoder<uint32_t>{decode_u32}));
  return RgbaParts{std::move(rgba), width, height};
}

// Builds an image from straight RGBA bytes; the byte count must be a multiple of 4 and give
// exactly width x height pixels.
std::expected<shell::RgbaImage, std::string> make_rgba_image(RgbaParts parts);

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

  // "rgba", "width" and "height", read as required() reads each.
  std::expected<RgbaParts, std::string> rgba_parts() const {
    return read_rgba_parts([this](std::string_view key, auto decode) { return required(key, decode); });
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
