#pragma once
// Reading JSON that comes from outside (the page's bridge messages, an update server's manifest)
// without letting its size or nesting decide how much memory or stack the host uses. The checks
// run on an iterative reader that builds the value as it goes and stops at the first level too
// deep, because copying, comparing and writing a value recurse once per level of nesting.
//
// Any thread; no shared state.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet {

struct JsonBounds {
  size_t max_bytes = 0;
  size_t max_depth = 0;  // arrays and objects inside one another; a scalar has depth 0
};

// Why a text was refused: too large, nested too deep, or not JSON (the reader's own message).
struct JsonRefusal {
  bool beyond_bounds = false;  // too large or too deep, rather than malformed
  std::string message;
};

// Where a list of integers 0 to 255 is read as bytes: given the member names from the top down to
// the list ("" for a place inside a list), true keeps such a list as one Json::binary_t instead
// of one JSON number per entry. A list with any other entry is read as usual.
using ByteListPlaces = bool (*)(std::span<const std::string> names);

std::expected<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view text, JsonBounds bounds,
                                                               ByteListPlaces byte_lists = nullptr);

// The integer member `name` of a text that is a JSON object, read without building anything
// nested, however deep or large the rest is; nullopt when the text is not such an object or the
// member is missing or not an integer.
std::optional<int64_t> top_level_integer(std::string_view text, std::string_view name);

}  // namespace quillet
