/*
 * Starts a program with posix_spawn, giving its path as argv[0] and the caller's arguments after
 * it. The environment passed is built by user_environment rather than taken from environ.
 */
#include "system/spawn.h"

#include <spawn.h>

#include <vector>

#include "system/environment.h"
#include "system/os_error.h"

namespace quillet {

std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               std::span<const std::string> arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // environment must outlive the spawn call, since envp points into its strings.
  std::vector<std::string> environment = user_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  return {};
}

}  // namespace quillet
