#pragma once
// Decoding of one transport message from the page: {"id": n, "cmd": "...", "args": {...}}.
// The text comes from the web process; its size and nesting are bounded before anything reads
// it recursively.
//
// Threads: pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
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

}  // namespace quillet
