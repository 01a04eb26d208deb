/*
 * Resolves the user's config, data and runtime folders from the environment. base_folder tries the
 * XDG variable, then HOME joined with a fixed relative path. It fails with a message that names
 * both variables. The runtime folder has no fallback at all.
 */
#include "system/user_folders.h"

#include <cstdlib>

namespace quillet {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is an absolute path; the rules ask to ignore any other.
std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // Only a leading '/' counts as absolute, so an empty or relative value acts as unset:
  // XDG_CONFIG_HOME=conf falls back to $HOME/.config.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::expected<fs::path, std::string> base_folder(const char* variable, const fs::path& below_home,
                                                 const std::string& what) {
  if (auto folder = absolute_variable(variable)) return *folder;
  if (auto home = absolute_variable("HOME")) return *home / below_home;
  return std::unexpected("no home folder is known to keep the " + what + " folder in: neither " + variable +
                         " nor HOME is set");
}

}  // namespace

std::expected<fs::path, std::string> user_config_folder() {
  return base_folder("XDG_CONFIG_HOME", ".config", "configuration");
}

std::expected<fs::path, std::string> user_data_folder() {
  return base_folder("XDG_DATA_HOME", fs::path(".local") / "share", "data");
}

std::optional<fs::path> user_runtime_folder() { return absolute_variable("XDG_RUNTIME_DIR"); }

}  // namespace quillet
