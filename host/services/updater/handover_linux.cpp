#include "services/updater/handover.h"

#include "core/try.h"
#include "system/default_handler.h"
#include "system/files.h"
#include "system/os_error.h"
#include "system/spawn.h"

namespace quillet::updater {
namespace {

constexpr const char* kDebianPackageType = "application/vnd.debian.binary-package";

// Opens the package in the application registered for its type; answers that application's name.
std::expected<std::string, std::string> open_in_package_installer(const std::filesystem::path& package) {
  auto opened = TRY(open_file_in_default_application(package, kDebianPackageType));
  if (!opened) return std::unexpected(std::string("No package installer is available"));
  return *opened;
}

std::expected<void, std::string> start(const LaunchPlan& plan, const StagedInstaller& staged) {
  // A link to the AppImage (from a launcher folder, say) stays a link: the file it names is the one
  // replaced.
  std::error_code error;
  std::filesystem::path image = std::filesystem::canonical(plan.program, error);
  if (error) return std::unexpected(os_error_text(error));
  // The process ends right after this; the folder is flushed, so a power cut cannot bring back
  // the old image.
  if (auto replaced = replace_file_with_copy(staged.installer, image); !replaced) return replaced;
  remove_staging_folder(staged);
  if (!plan.restart) return {};
  return start_program(plan.program, plan.arguments);
}

}  // namespace

std::expected<LaunchPlan, std::string> plan_launch(const StagedInstaller& staged, const LaunchSettings& settings,
                                                   bool restart) {
  switch (staged.kind) {
    case InstallerKind::AppImage:
      if (!settings.running_appimage) {
        return std::unexpected(std::string("The update is an AppImage, but this program does not run from an AppImage"));
      }
      return LaunchPlan{staged.kind, settings.running_appimage->string(), settings.program_arguments, restart};
    case InstallerKind::Deb:
      return LaunchPlan{staged.kind, settings.installed_program.string(), settings.program_arguments, restart};
    case InstallerKind::Nsis:
    case InstallerKind::Msi:
    case InstallerKind::Zip:
      break;
  }
  return std::unexpected("The Windows installer cannot run on this system: " + staged.installer.string());
}

std::string hand_over(const LaunchPlan& plan, const StagedInstaller& staged, ServiceHost& host) {
  if (plan.kind != InstallerKind::AppImage) return "Only an AppImage replaces the running program";
  host.prepare_handover();
  auto started = start(plan, staged);
  if (started) host.exit_process(0);
  host.cancel_handover();
  return started.error();
}

std::expected<PackageHandOver, std::string> hand_over_package(const StagedInstaller& staged,
                                                             const PackageKitDeadlines& deadlines) {
  auto installed = install_package_file(staged.installer, deadlines);
  if (installed) return PackageHandOver{true, {}};
  if (!installed.error().service_absent) return std::unexpected(installed.error().message);
  auto opened = TRY(open_in_package_installer(staged.installer));
  return PackageHandOver{false, opened};
}

}  // namespace quillet::updater
