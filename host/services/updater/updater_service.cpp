/*
 * Serves the page's updater commands on top of check_for_update, download_update and the installer
 * helpers. initialize reads the settings and identity from the configuration once. Each command
 * then decodes its own arguments. The found update and the downloaded bytes pass between commands
 * as resources in the host's table, named by rid. stage_and_hand_over turns the bytes into a
 * staged installer and either hands it to another program or installs it and exits, leaving
 * on_exit to start the updated program.
 */
#include "services/updater/updater_service.h"
#include "core/try.h"
#include "system/os_error.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <utility>

#include "config/config.h"
#include "core/arguments.h"
#include "services/updater/installer.h"
#include "services/updater/package_kind.h"
#include "services/updater/update_download.h"
#include "system/spawn.h"

namespace quillet::updater {
namespace {

namespace fs = std::filesystem;

Decoded<std::chrono::milliseconds> decode_timeout(const Json& value) {
  auto milliseconds = TRY(decode_integer(value, 0, INT64_MAX, "a timeout in milliseconds"));
  return std::chrono::milliseconds(milliseconds);
}

Decoded<HeaderList> decode_headers(const Json& value) {
  // An empty array gives no headers; names and values are not checked here, and repeated names are
  // kept in order.
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a list of [name, value] text pairs"));
  HeaderList headers;
  for (const Json& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return std::unexpected(invalid_type(pair, "a [name, value] text pair"));
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// A missing date or missing notes become JSON null; rid is what download and install take back.
Json check_result(uint32_t rid, const FoundUpdate& update) {
  return {{"rid", rid},
          {"currentVersion", update.current_version},
          {"version", to_string(update.version)},
          {"date", update.date ? Json(format_rfc3339(*update.date)) : Json(nullptr)},
          {"body", update.notes ? Json(*update.notes) : Json(nullptr)},
          {"rawJson", update.raw_manifest}};
}

std::string invalid_resource(uint32_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

}  // namespace

std::expected<void, std::string> UpdaterService::initialize(ServiceHost& host) {
  host_ = &host;
  const AppConfig& config = host.config();
  UpdaterSettings settings;
  settings.endpoints = config.updates.endpoints;
  settings.public_key = config.updates.public_key;
  settings.ca_file = test_ca_file_;
  settings.limits = limits_;
  // Invalid settings do not fail initialization: the error is kept in settings_ and returned by
  // each command that needs the settings.
  if (auto valid = validate_settings(settings); valid) {
    settings_ = std::move(settings);
  } else {
    settings_ = std::unexpected(valid.error());
  }
  identity_.product_name = config.product_name;
  identity_.current_version = config.version;
  identity_.parsed_current_version = config.parsed_version;
  // The architecture is left empty here and filled in per command by running_identity.
  identity_.operating_system = "linux";
  identity_.package_kind = installed_package_kind();
  program_ = this_program();
  std::error_code error;
  // Leftover staging folders of this product are cleared at start-up; without a temp folder this
  // step is skipped quietly.
  if (fs::path temp_folder = fs::temp_directory_path(error); !error) {
    remove_stale_staging_folders(temp_folder, identity_.product_name);
  }
  return {};
}

std::optional<CommandResult> UpdaterService::invoke(std::string_view command, const Invocation& call) {
  if (!host_) return CommandResult(std::unexpected(std::string("The updater is not set up")));
  if (command == "check") return check(call);
  if (command == "download") return download(call);
  if (command == "install") return install(call);
  if (command == "download_and_install") return download_and_install(call);
  return std::nullopt;
}

// This program's identity with the architecture it runs on now.
std::expected<PlatformIdentity, std::string> UpdaterService::running_identity() const {
  PlatformIdentity identity = identity_;
  // An unsupported build architecture fails here, as an error of the command rather than of
  // start-up.
  identity.architecture = TRY(target_architecture());
  return identity;
}

CommandResult UpdaterService::check(const Invocation& call) {
  if (!settings_) return std::unexpected(settings_.error());
  const Arguments args("check", call.args);
  auto headers = TRY(args.optional("headers", decode_headers));
  auto timeout = TRY(args.optional("timeout", decode_timeout));
  auto proxy = TRY(args.optional("proxy", decode_string));
  auto target = TRY(args.optional("target", decode_string));
  auto allow_downgrades = TRY(args.optional("allowDowngrades", decode_bool));
  auto identity = TRY(running_identity());

  // Missing headers mean none, and downgrades are refused unless asked for; timeout, proxy and
  // target stay unset and fall back to the settings and the identity.
  CheckRequest request{headers.value_or(HeaderList{}), timeout, proxy, target, allow_downgrades.value_or(false)};
  auto found = TRY(check_for_update(*settings_, identity, request));
  // No update answers null; otherwise the update is kept as a resource so that later commands can
  // use it by rid.
  if (!found) return Json(nullptr);
  auto record = std::make_shared<UpdateRecord>(std::move(*found));
  uint32_t rid = host_->resources().add(record);
  return check_result(rid, record->update);
}

std::expected<std::vector<uint8_t>, std::string> UpdaterService::fetch(const FoundUpdate& update,
                                                                       const Invocation& call, std::string_view command) {
  if (!settings_) return std::unexpected(settings_.error());
  const Arguments args(command, call.args);
  auto channel = TRY(args.required("onEvent", decode_callback));
  auto headers = TRY(args.optional("headers", decode_headers));
  auto timeout = TRY(args.optional("timeout", decode_timeout));
  auto identity = TRY(running_identity());
  // The headers and timeout given here are the download's own; the check's headers are added only
  // when the origin matches.
  return download_update(update, *settings_, identity, headers.value_or(HeaderList{}), timeout,
                                  [&](const Json& event) { host_->send_to_callback(call, channel, event); });
}

CommandResult UpdaterService::stage_and_hand_over(const FoundUpdate& update, const std::vector<uint8_t>& bytes,
                                            bool restart) {
  // Only one install at a time: the flag is set here and cleared by Done at every return below,
  // early or not.
  if (installing_.exchange(true)) return std::unexpected("Another update is being installed");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};
  auto kind = TRY(detect_installer_kind(bytes));
  std::error_code error;
  fs::path temp_folder = fs::temp_directory_path(error);
  if (error) return std::unexpected(os_error_text(error));
  auto staged = TRY(stage_installer(bytes, kind, temp_folder, identity_.product_name, to_string(update.version)));

  LaunchSettings launch;
  launch.mode = settings_->install_mode;
  launch.installer_arguments = settings_->installer_arguments;
  launch.program_arguments = program_arguments_;
  launch.installed_program = host_->config().updates.installed_program;
  if (program_ && program_->appimage) launch.running_appimage = program_->path;
  auto plan = plan_launch(staged, launch, restart);
  if (!plan) {
    // Each failing path after staging removes the staged folder.
    remove_staging_folder(staged);
    return std::unexpected(plan.error());
  }
  if (staged.kind != InstallerKind::Deb) {
    // For any kind other than Deb, whatever text hand_over returns is reported as the command's
    // error.
    std::string refused = hand_over(*plan, staged, *host_);
    remove_staging_folder(staged);
    return std::unexpected(refused);
  }

  auto handed_over = hand_over_package(staged, packagekit_deadlines_);
  // The staged folder is kept only when the package was not installed but was opened with another
  // program, and it is then recorded in handed_out_.
  if (!handed_over || handed_over->installed) remove_staging_folder(staged);
  if (!handed_over) return std::unexpected(handed_over.error());
  if (!handed_over->installed) {
    std::lock_guard lock(handed_out_mutex_);
    handed_out_.push_back(staged);
    return Json{{"openedWith", handed_over->opened_with}};
  }
  // The launch plan is kept only for a restart; on_exit starts it after exit_normally.
  if (restart) {
    std::lock_guard lock(successor_mutex_);
    successor_ = std::move(*plan);
  }
  host_->exit_normally(0);
  return Json(nullptr);
}

void UpdaterService::on_exit() {
  std::lock_guard lock(successor_mutex_);
  if (!successor_) return;
  // A failed start is only printed, because the program is already exiting.
  if (auto started = start_program(successor_->program, successor_->arguments); !started) {
    std::cerr << "quillet: could not start the updated program: " << started.error() << std::endl;
  }
}

CommandResult UpdaterService::download(const Invocation& call) {
  const Arguments args("download", call.args);
  auto rid = TRY(args.required("rid", decode_u32));
  auto record = host_->resources().get<UpdateRecord>(rid);
  if (!record) return std::unexpected(invalid_resource(rid));
  auto bytes = TRY(fetch(record->update, call, "download"));
  // The verified bytes become a second resource; install takes this rid as bytesRid along with the
  // check's rid.
  return host_->resources().add(std::make_shared<DownloadedUpdate>(std::move(bytes)));
}

CommandResult UpdaterService::install(const Invocation& call) {
  const Arguments args("install", call.args);
  // stage_and_hand_over reads settings_ directly, so install checks it here; download_and_install
  // gets the same check through fetch.
  if (!settings_) return std::unexpected(settings_.error());
  auto update_rid = TRY(args.required("updateRid", decode_u32));
  auto bytes_rid = TRY(args.required("bytesRid", decode_u32));
  auto restart = TRY(args.optional("restartAfterInstall", decode_bool));
  auto record = host_->resources().get<UpdateRecord>(update_rid);
  if (!record) return std::unexpected(invalid_resource(update_rid));
  auto downloaded = host_->resources().get<DownloadedUpdate>(bytes_rid);
  if (!downloaded) return std::unexpected(invalid_resource(bytes_rid));
  return stage_and_hand_over(record->update, downloaded->bytes, restart.value_or(true));
}

CommandResult UpdaterService::download_and_install(const Invocation& call) {
  const Arguments args("download_and_install", call.args);
  auto rid = TRY(args.required("rid", decode_u32));
  auto restart = TRY(args.optional("restartAfterInstall", decode_bool));
  auto record = host_->resources().get<UpdateRecord>(rid);
  if (!record) return std::unexpected(invalid_resource(rid));
  // Unlike download, the bytes go straight to staging without a resource of their own.
  auto bytes = TRY(fetch(record->update, call, "download_and_install"));
  return stage_and_hand_over(record->update, bytes, restart.value_or(true));
}

}  // namespace quillet::updater
