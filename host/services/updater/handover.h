#pragma once
// Handing a verified, staged update to the platform and ending this process. On Linux an AppImage
// update replaces the running AppImage file and starts it again, and a Debian package goes to the
// desktop's default handler for its type; the Windows installers cannot run here and are refused.
//
// Threads: hand_over() runs on a worker thread; it uses the ServiceHost for the main-thread parts.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/service.h"
#include "services/updater/installer.h"

namespace quillet::updater {

// What would be started, and with which arguments.
struct LaunchPlan {
  InstallerKind kind;
  std::string program;
  std::vector<std::string> arguments;
  bool restart = true;
};

struct LaunchSettings {
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> installer_arguments;
  std::vector<std::string> program_arguments;  // this process's arguments after its path
  std::optional<std::string> system_root;      // SYSTEMROOT, where msiexec lives
  std::optional<std::filesystem::path> running_appimage;  // APPIMAGE, when running as one
};

LaunchPlan plan_launch(const StagedInstaller& staged, const LaunchSettings& settings, bool restart);

// Writes source's contents next to target and renames it over target, so target is either the old
// or the new file at any moment; the new file keeps target's permissions.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& source,
                                                         const std::filesystem::path& target);

// Runs the host's pre-exit clean-up, starts the plan and ends the process with code 0. Returns
// only on failure, after the clean-up was undone (tray icon and card back).
std::string hand_over(const LaunchPlan& plan, const StagedInstaller& staged, ServiceHost& host);

}  // namespace quillet::updater
