/*
 * Carries out a prepared update: plan_launch turns a staged installer and the launch settings into
 * the program and arguments to start, and hand_over runs that plan. For Windows installer kinds
 * and Debian packages hand_over only returns a message. For an AppImage it asks the host to
 * prepare, copies the staged file over the plan's program keeping the target's permission bits,
 * and spawns it when a restart is wanted, then ends the process with code 0; on failure it undoes
 * the preparation and returns the error. hand_over_package tries install_package_file first and
 * falls back to the desktop's registered installer only when the package service is reported
 * absent.
 */
#include "services/updater/handover.h"
#include "services/atomic_file.h"
#include "services/os_error.h"
#include "services/updater/packagekit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <gio/gio.h>

// Declared for posix_spawn, which passes this process's environment on to the child.
extern char** environ;

namespace quillet::updater {
namespace {

namespace fs = std::filesystem;

// Copies from the current read offset to end of file in 256 KiB reads. An interrupted read is
// retried; any other read or write error ends the copy with its text.
std::expected<void, std::string> copy_contents(int from, int to) {
  std::array<char, 256 * 1024> buffer{};
  while (true) {
    ssize_t count = ::read(from, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    if (count == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer.data(), static_cast<size_t>(count))); !written) {
      return written;
    }
  }
}

// The MIME type used to look up the desktop's default application for a package.
constexpr const char* kDebianPackageType = "application/vnd.debian.binary-package";

// Opens the package in the application registered for its type; answers that application's name.
std::expected<std::string, std::string> open_in_package_installer(const fs::path& package, ServiceHost& host) {
  std::expected<std::string, std::string> result;
  host.run_on_main_thread([&] {
    // FALSE means the application need not accept URIs. A null answer means no application is
    // registered for the type.
    GAppInfo* installer = g_app_info_get_default_for_type(kDebianPackageType, FALSE);
    if (!installer) {
      result = std::unexpected(std::string("No package installer is available"));
      return;
    }
    GFile* file = g_file_new_for_path(package.c_str());
    // A one-element list on the stack that points at file. Only file and installer need
    // unreferencing afterwards.
    GList files{file, nullptr, nullptr};
    GError* error = nullptr;
    if (g_app_info_launch(installer, &files, nullptr, &error)) {
      result = std::string(g_app_info_get_display_name(installer));
    } else {
      // The message is copied into the result before the GError is freed.
      result = std::unexpected(std::string(error->message));
      g_error_free(error);
    }
    g_object_unref(file);
    g_object_unref(installer);
  });
  return result;
}

// The file is replaced before anything is started, so a failed replacement never starts a program.
// Without a restart, success means the file was replaced and nothing else.
std::expected<void, std::string> start(const LaunchPlan& plan, const StagedInstaller& staged) {
  if (auto replaced = replace_file_atomically(staged.installer, plan.program); !replaced) return replaced;
  if (!plan.restart) return {};
  return start_program(plan.program, plan.arguments);
}

}  // namespace

std::expected<void, std::string> start_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // argv[0] is the program path itself. posix_spawn's argv type is not const, hence the casts; the
  // strings outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno. The child is not waited for.
  if (int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  return {};
}

LaunchPlan plan_launch(const StagedInstaller& staged, const LaunchSettings& settings, bool restart) {
  switch (staged.kind) {
    case InstallerKind::Msi: {
      // For example, a system_root of "C:\Windows" gives "C:\Windows\System32\msiexec.exe".
      // Without one, the bare name is left to the system's search.
      std::string msiexec = settings.system_root ? *settings.system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
      return {staged.kind, msiexec,
              msi_arguments(staged.installer.string(), settings.mode, restart, settings.program_arguments,
                            settings.installer_arguments),
              restart};
    }
    case InstallerKind::AppImage:
      // When this program does not run from an AppImage, program is empty, and hand_over refuses
      // such a plan.
      return {staged.kind, settings.running_appimage.value_or(fs::path()).string(), settings.program_arguments, restart};
    case InstallerKind::Deb:
      return {staged.kind, settings.installed_program.string(), settings.program_arguments, restart};
    case InstallerKind::Nsis:
    // Both fall through to a plan of kind Nsis that runs the staged installer itself, so a ZIP's
    // plan is an NSIS plan too.
    case InstallerKind::Zip:
      break;
  }
  return {InstallerKind::Nsis, staged.installer.string(),
          nsis_arguments(settings.mode, restart, settings.program_arguments, settings.installer_arguments), restart};
}

std::expected<void, std::string> replace_file_atomically(const fs::path& source, const fs::path& target) {
  struct stat target_status{};
  // The target's permission bits carry over: a target at 0750 stays 0750. A target that cannot be
  // examined gets 0755.
  mode_t mode = ::stat(target.c_str(), &target_status) == 0 ? target_status.st_mode & 07777 : 0755;
  int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return std::unexpected(os_error_text(errno));
  // The process ends right after this; the folder is flushed, so a power cut cannot bring back
  // the old image.
  auto replaced = replace_file(target, mode, [from](int to) { return copy_contents(from, to); });
  ::close(from);
  // The source descriptor is closed whatever replace_file returned.
  return replaced;
}

std::string hand_over(const LaunchPlan& plan, const StagedInstaller& staged, ServiceHost& host) {
  if (plan.kind == InstallerKind::Nsis || plan.kind == InstallerKind::Msi) {
    std::string line = plan.program;
    if (!plan.arguments.empty()) line += " " + join_arguments(plan.arguments);
    return "The Windows installer cannot run on this system: " + line;
  }
  if (plan.kind == InstallerKind::Deb) return "A Debian package is installed by the package service";
  if (plan.kind == InstallerKind::AppImage && plan.program.empty()) {
    return "The update is an AppImage, but this program does not run from an AppImage";
  }
  host.prepare_handover();
  auto started = start(plan, staged);
  // The process is ended on any success, even when the plan asked for no restart.
  if (started) host.exit_process(0);
  host.cancel_handover();
  return started.error();
}

std::expected<PackageHandOver, std::string> hand_over_package(const StagedInstaller& staged, ServiceHost& host) {
  auto installed = install_package_file(staged.installer);
  if (installed) return PackageHandOver{true, {}};
  // Only an absent service falls back to the desktop installer; any other PackageKit failure is
  // returned as is.
  if (!installed.error().service_absent) return std::unexpected(installed.error().message);
  auto opened = open_in_package_installer(staged.installer, host);
  if (!opened) return std::unexpected(opened.error());
  return PackageHandOver{false, *opened};
}

}  // namespace quillet::updater
