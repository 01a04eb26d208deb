#pragma once
// Installing a package file through PackageKit, the system service that the desktop's software
// centres use: a transaction on the system bus (org.freedesktop.PackageKit), InstallFiles on the
// file, then wait for the transaction to finish. PackageKit asks the user for authorisation
// through polkit, as a software centre would.
//
// Threads: install_package_file() blocks its caller until the transaction ends (the user may take
// a while to authorise, but never longer than the transaction's deadline), so it runs on a worker
// thread, never on the GTK main thread. It uses a
// private bus connection and main context of its own. The other functions are pure; any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillet::updater {

// PackageKit's exit values in its Finished signal (only the ones this program tells apart).
inline constexpr uint32_t kPackageKitExitSuccess = 1;
inline constexpr uint32_t kPackageKitExitCancelled = 3;

// How long each step may take. A bus or a service that accepts and then stays silent ends in an
// error instead of holding the install (and the one-install-at-a-time rule) for ever.
struct PackageKitDeadlines {
  std::chrono::milliseconds connect{10'000};      // connecting to the system bus, with its handshake
  std::chrono::milliseconds call{30'000};         // each call, the service's start by the bus included
  // From InstallFiles to Finished: the user's authorisation and the installation with any
  // dependencies it fetches. On expiry the transaction is cancelled.
  std::chrono::milliseconds transaction{15 * 60'000};
};

struct PackageKitFailure {
  bool service_absent = false;  // no system bus, or no PackageKit on it: try another way
  std::string message;          // otherwise: why the installation did not happen
};

// How a transaction ended, from its Finished exit value and the details of its last ErrorCode.
std::expected<void, PackageKitFailure> transaction_outcome(uint32_t exit_value,
                                                           const std::optional<std::string>& error_details);

// Whether a D-Bus error name means that nobody offers PackageKit on the bus.
bool means_service_absent(const std::string& dbus_error_name);

// Creates a transaction and installs the package file with it. Answers when the transaction has
// finished, when the service refused or left, when a deadline passed (the transaction is then
// cancelled), or at once when there is no PackageKit to ask.
std::expected<void, PackageKitFailure> install_package_file(const std::filesystem::path& package,
                                                            const PackageKitDeadlines& deadlines = {});

}  // namespace quillet::updater
