#pragma once
// Starting another program: directly by its path (no shell, no search of PATH), with the user's
// environment (this process's, less its own switches: see environment.h), without waiting for it. The started program's own path comes first in
// its argument list, as programs expect.
//
// Any thread.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillet {

// Fails with the system's "message (os error N)" when the program cannot be started.
std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               std::span<const std::string> arguments);

}  // namespace quillet
