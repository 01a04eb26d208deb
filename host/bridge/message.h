#pragma once
// Decoding of one transport message from the page: {"id": n, "cmd": "...", "args": {...}}.
// The text comes from the web process; its size and nesting are bounded before anything reads
// it recursively.
//
// Threads: pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet {

// One call as the page posted it.
struct Call {
  int64_t id = 0;
  std::string command;
  nlohmann::json args;  // always an object
};

// Why a message is not a call. With an id the page can be told; without one nobody can.
struct MessageRefusal {
  std::optional<int64_t> id;
  std::string error;
};

std::expected<Call, MessageRefusal> decode_call(std::string_view text);

// Where decode_call reads a list of bytes as bytes (ByteListPlaces of bounded_json.h): the
// page's pictures, `rgba` of set_tray_icon and plugin:image|new, `value.rgba` of
// plugin:window|set_icon.
bool is_pixel_list(std::span<const std::string> names);

}  // namespace quillet
