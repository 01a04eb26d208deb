#pragma once
// Handing a verified, staged update to the platform; each system's build brings its own
// implementation (handover_linux.cpp). On Linux an AppImage update replaces the running AppImage
// file and starts it again, ending this process; a Debian package is installed through
// PackageKit, or, where there is none, opened in the desktop's package installer while this
// program keeps running; the Windows installers cannot run there and are refused.
//
// Threads: hand_over() and hand_over_package() run on a worker thread; hand_over() uses the
// ServiceHost for the main-thread parts.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/service.h"
#include "services/updater/installer.h"
#include "services/updater/packagekit.h"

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
  std::vector<std::string> program_arguments;             // this process's arguments after its path
  std::optional<std::filesystem::path> running_appimage;  // the AppImage file this program runs from
  std::filesystem::path installed_program;                // where the Debian package puts the program
};

// The plan for the staged installer, or why this system cannot run it.
std::expected<LaunchPlan, std::string> plan_launch(const StagedInstaller& staged, const LaunchSettings& settings,
                                                   bool restart);

// For a plan that replaces this program's file (an AppImage; a link to it is followed and the file
// it names replaced): runs the host's pre-exit clean-up, replaces the file, removes the staging
// folder, starts the plan and ends the process with code 0. Returns only on failure, with the error,
// after the clean-up was undone (tray icon and card back).
std::string hand_over(const LaunchPlan& plan, const StagedInstaller& staged, ServiceHost& host);

// What became of a staged Debian package that hand_over_package() did not fail on.
struct PackageHandOver {
  bool installed = false;   // PackageKit installed it: the program of the package may start
  std::string opened_with;  // else the name of the package installer that now shows it
};

// Installs the package through PackageKit and waits for the transaction to end, the card and the
// tray staying as they are. Without PackageKit the package goes to the default handler of its
// type, if one is registered ("No package installer is available" otherwise); nothing is then
// known to be installed, so the program is never ended for it.
std::expected<PackageHandOver, std::string> hand_over_package(const StagedInstaller& staged,
                                                             const PackageKitDeadlines& deadlines = {});

}  // namespace quillet::updater
