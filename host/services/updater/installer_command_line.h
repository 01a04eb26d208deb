#pragma once
// The Windows installers' command lines for a staged update: the NSIS installer's switches, and
// msiexec with its properties. Pure text, built the same on every system, so it is tested here;
// only the Windows hand-over starts them.
//
// Any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/updater/installer.h"

namespace quillet::updater {

// The NSIS installer's arguments; program_arguments are the running program's own arguments
// after its path.
std::vector<std::string> nsis_arguments(InstallMode mode, bool restart, std::span<const std::string> program_arguments,
                                        std::span<const std::string> installer_arguments);

// msiexec's arguments for the staged package.
std::vector<std::string> msi_arguments(const std::string& package_path, InstallMode mode, bool restart,
                                       std::span<const std::string> program_arguments,
                                       std::span<const std::string> installer_arguments);

// One program argument escaped for an MSI property value.
std::string escape_msi_argument(std::string_view argument);

// Arguments joined with single spaces, as the installer's command line.
std::string join_arguments(std::span<const std::string> arguments);

// Where msiexec lives: under system_root (SYSTEMROOT) when it is known, else found by name.
std::string msiexec_path(const std::optional<std::string>& system_root);

}  // namespace quillet::updater
