#pragma once
// The options every desktop program answers without starting: --version and --help. Any other
// argument is left alone, so that a relaunch can pass its arguments on unchanged.
//
// Any thread; pure.

#include <optional>
#include <span>
#include <string>

#include "config/config.h"

namespace quillet {

// The text to print on standard output before exiting with code 0, when the arguments (the
// program path excluded) ask for the version or the help; the first of the two wins. nullopt
// when the program should start as usual.
std::optional<std::string> informational_answer(std::span<const std::string> arguments, const AppConfig& config);

}  // namespace quillet
