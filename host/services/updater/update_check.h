#pragma once
// The update check: asks the configured endpoints in order for the release manifest, decides
// whether the release is an update for this program and picks its download for this platform.
// Reads nothing from disk and writes nothing. Any thread; calls share no state.

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/semver.h"
#include "services/updater/http_client.h"
#include "services/updater/installer.h"
#include "services/updater/manifest.h"

namespace quillet::updater {

// The limits of the check's and the download's requests.
struct UpdateLimits {
  TransferLimits manifest{.max_body_bytes = 1024 * 1024};
  std::chrono::milliseconds manifest_time_limit{60'000};  // whole request, unless the caller gives one
  // A minimum rate rather than an overall deadline: 512 MiB takes over an hour on a 1 Mbit/s
  // line, so a deadline that such a line meets would leave a stalled server the install for
  // hours, while 16 KiB/s averaged over a minute ends a stalled or trickling server within a
  // minute and lets any line faster than 128 kbit/s finish, with a minute's grace for a dropout.
  TransferLimits installer{.stall_time = std::chrono::seconds(60),
                           .min_bytes_per_second = 16 * 1024,
                           .max_body_bytes = uint64_t{512} * 1024 * 1024};
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_arguments;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::optional<std::string> ca_file;  // see HttpOptions::ca_file
  UpdateLimits limits;
};

// Refuses endpoints that are not https unless plain http was allowed explicitly.
std::expected<void, std::string> validate_settings(const UpdaterSettings& settings);

struct PlatformIdentity {
  std::string product_name;  // "Quillet", names the staged files
  std::string current_version;  // the configured text, "6.0.0"
  SemanticVersion parsed_current_version;
  std::string operating_system;  // "linux"
  std::string architecture;      // "x86_64", "x86", "arm" or "aarch64"
  std::optional<std::string> package_kind;  // "deb", "appimage", ... when the executable carries one
};

// The processor this build targets, by its update-platform name.
std::expected<std::string, std::string> target_architecture();

// The caller's request settings (all optional).
struct CheckRequest {
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// Everything the download and install need later, kept in the page's resource table.
struct FoundUpdate {
  std::string current_version;
  SemanticVersion version;
  std::optional<Timestamp> date;
  std::optional<std::string> notes;
  nlohmann::json raw_manifest;
  PlatformEntry download;
  HeaderList headers;               // the caller's, reused by the download of the same origin
  std::optional<std::string> headers_origin;  // the origin of the endpoint the headers were given for
  std::optional<std::string> proxy;  // likewise; the check's timeout is not carried over
};

// The check: nullopt when there is no update.
std::expected<std::optional<FoundUpdate>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                        const PlatformIdentity& identity,
                                                                        const CheckRequest& request);

// The HTTP options the check and the download share, with the limits of the transfer. The
// caller's headers go to the origin of the first URL only; accept is the default Accept header,
// sent everywhere unless the caller gave one.
HttpOptions http_options(const UpdaterSettings& settings, const PlatformIdentity& identity, HeaderList headers,
                         std::string_view accept,
                         std::optional<std::chrono::milliseconds> timeout, std::optional<std::string> proxy,
                         const TransferLimits& limits);

// An endpoint with its placeholders ("{{current_version}}", "{{target}}", "{{arch}}",
// "{{bundle_type}}", plain or percent-encoded) filled in.
std::string expand_endpoint(std::string endpoint, const PlatformIdentity& identity, const std::optional<std::string>& target);

// Platform keys to look for, most specific first: "linux-x86_64-deb", "linux-x86_64".
std::vector<std::string> candidate_platform_keys(const PlatformIdentity& identity);

bool should_update(const SemanticVersion& current, const SemanticVersion& release, bool allow_downgrades);

// Whether headers hold name, compared without regard to case.
bool has_header(const HeaderList& headers, std::string_view name);

}  // namespace quillet::updater
