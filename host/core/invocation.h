#pragma once
// One call from the page as a command sees it, and the command's answer. The bridge makes the
// invocation; a service or the application's own command handler answers it.
//
// Threads: plain values; any thread.

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace quillet {

using Json = nlohmann::json;
// A command's answer: a JSON value, or the error text the page receives.
using CommandResult = std::expected<Json, std::string>;

// One bridge call addressed to a command.
struct Invocation {
  std::string window_label;  // the calling page's window
  Json args;                 // the call's named arguments (a JSON object)
  uint64_t page_load = 0;    // which document of the window made the call (the bridge counts them)
};

}  // namespace quillet
