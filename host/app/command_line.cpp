/*
 * Answers --version and --help with text built from the configuration's product name, version and
 * command name, without starting the program.
 */
#include "app/command_line.h"

#include <algorithm>

namespace quillet {

namespace {

// With product name P and version V this gives "P V" followed by a newline.
std::string version_text(const AppConfig& config) { return config.product_name + " " + config.version + "\n"; }

std::string help_text(const AppConfig& config) {
  return "Usage: " + config.command_name + " [--version | --help]\n"
         "\n"
         "Shows a journaling prompt on a card behind your windows; a click opens your journal\n"
         "page in the browser. The tray icon shows or hides the card, opens the settings and quits.\n"
         "\n"
         "  --version  print the version and exit\n"
         "  --help     print this help and exit\n"
         "\n"
         "Other arguments are ignored. More in the manual page " + config.command_name + "(1).\n";
}

}  // namespace

std::optional<std::string> informational_answer(std::span<const std::string> arguments, const AppConfig& config) {
  // The first argument that is either option decides; with {"--help", "--version"} the help wins,
  // and empty arguments give nullopt.
  auto option = std::ranges::find_if(arguments, [](const std::string& argument) {
    return argument == "--version" || argument == "--help";
  });
  if (option == arguments.end()) return std::nullopt;
  return *option == "--version" ? version_text(config) : help_text(config);
}

}  // namespace quillet
