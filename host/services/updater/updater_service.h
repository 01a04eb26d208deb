#pragma once
// The update service ("updater"): the commands check, download, install and download_and_install.
// check keeps the found update in the page's resource table; download keeps the verified bytes
// there too; install and download_and_install stage the installer and hand the process over.
// After a Debian package was installed, the program ends through the normal exit and the
// installed program is started once every service has had its exit notification (this service is
// registered last, so the placement is saved by then). A staging folder goes as soon as its
// package is installed or refused; one opened in a desktop package installer stays while this
// program runs, and the next start removes what earlier runs left.
//
// Threads: initialize() on the main thread; invoke() on the bridge's worker threads, any number at
// once (each call has its own client, buffer and staging folder), except that only one install
// runs at a time: another answers an error meanwhile.

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/resources.h"
#include "core/service.h"
#include "system/program_file.h"
#include "services/updater/handover.h"
#include "services/updater/update_check.h"

namespace quillet::updater {

// An update found by check, under its "rid".
struct UpdateRecord : Resource {
  explicit UpdateRecord(FoundUpdate found) : update(std::move(found)) {}
  FoundUpdate update;
};

// Downloaded and verified installer bytes, under the handle that download answers.
struct DownloadedUpdate : Resource {
  explicit DownloadedUpdate(std::vector<uint8_t> data) : bytes(std::move(data)) {}
  std::vector<uint8_t> bytes;
};

class UpdaterService final : public Service {
 public:
  // program_arguments: this process's command line after its path, which the updated program is
  // started with.
  explicit UpdaterService(std::vector<std::string> program_arguments) : program_arguments_(std::move(program_arguments)) {}
  // The tests' loopback server presents a certificate of their own authority; this trusts it
  // instead of the system store. They also shorten the limits of the transfers.
  explicit UpdaterService(std::string test_ca_file, UpdateLimits test_limits = {},
                          PackageKitDeadlines test_deadlines = {})
      : test_ca_file_(std::move(test_ca_file)), limits_(test_limits), packagekit_deadlines_(test_deadlines) {}

  std::string_view name() const override { return "updater"; }
  RunsOn runs_on() const override { return RunsOn::own_workers(2); }  // a check beside a download
  std::expected<void, std::string> initialize(ServiceHost& host) override;
  std::optional<CommandResult> invoke(std::string_view command, const Invocation& call) override;
  void on_exit() override;

 private:
  CommandResult check(const Invocation& call);
  std::expected<PlatformIdentity, std::string> running_identity() const;
  CommandResult download(const Invocation& call);
  CommandResult install(const Invocation& call);
  CommandResult download_and_install(const Invocation& call);
  std::expected<std::vector<uint8_t>, std::string> fetch(const FoundUpdate& update, const Invocation& call,
                                                         std::string_view command);
  // Stages the installer and hands it to the platform. Answers only when the program keeps
  // running: an error, or what the package was opened with.
  CommandResult stage_and_hand_over(const FoundUpdate& update, const std::vector<uint8_t>& bytes, bool restart);

  std::vector<std::string> program_arguments_;
  std::optional<std::string> test_ca_file_;
  UpdateLimits limits_;
  PackageKitDeadlines packagekit_deadlines_;
  ServiceHost* host_ = nullptr;
  // The file an AppImage update replaces, taken when the service is set up.
  std::expected<ProgramFile, std::string> program_ = std::unexpected(std::string("The updater is not set up"));
  // One install at a time: a second one could stage beside the image while the first replaces it.
  std::atomic<bool> installing_ = false;
  // The settings, or why they were refused (every command then answers that).
  std::expected<UpdaterSettings, std::string> settings_ = std::unexpected(std::string("The updater is not set up"));
  PlatformIdentity identity_;
  std::mutex successor_mutex_;
  std::optional<LaunchPlan> successor_;  // started at exit
  // Packages opened in a desktop package installer: their folders stay locked, and so kept, while
  // this program runs; the next start removes them.
  std::mutex handed_out_mutex_;
  std::vector<StagedInstaller> handed_out_;
};

}  // namespace quillet::updater
