/*
 * Tests the PackageKit installation path. transaction_outcome turns a finished exit value and the
 * last error text into success or a message. install_package_file runs against a fake PackageKit
 * on a private system bus, which logs its calls as JSON lines. The fake's outcome word chooses
 * success, failure, vanishing or never answering, and the deadline test checks that each silent
 * stage ends within its limit and that a stuck transaction is cancelled.
 */
#include "services/updater/packagekit.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/fixtures/updater/updater_fixtures.h"

namespace quillet::updater {
namespace {

using testing::FakePackageKit;
using testing::PrivateSystemBus;
using testing::read_file;
using testing::TempDir;

// Parses the fake's log, one JSON object per line.
std::vector<nlohmann::json> log_lines(const std::filesystem::path& log) {
  std::vector<nlohmann::json> lines;
  std::string text = read_file(log);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

TEST(PackageKitOutcome, ReadsTheFinishedExitAndTheLastError) {
  struct Case {
    const char* name;
    uint32_t exit_value;
    std::optional<std::string> details;
    std::optional<std::string> error;  // nullopt: success
  };
  // Details, when present, become the message of a failure or a cancellation and are ignored on
  // success. Without them, each failing exit has its own default text.
  const Case cases[] = {
      {"success", kPackageKitExitSuccess, std::nullopt, std::nullopt},
      {"success after a warning", kPackageKitExitSuccess, "a passing complaint", std::nullopt},
      {"failure with details", 2, "Failed to obtain authentication.", "Failed to obtain authentication."},
      {"failure without details", 2, std::nullopt, "The package service could not install the update"},
      {"cancelled", kPackageKitExitCancelled, std::nullopt, "The installation was cancelled"},
      {"cancelled with details", kPackageKitExitCancelled, "The task was stopped successfully",
       "The task was stopped successfully"},
  };
  for (const auto& test : cases) {
    auto outcome = transaction_outcome(test.exit_value, test.details);
    if (!test.error) {
      EXPECT_TRUE(outcome) << test.name;
      continue;
    }
    ASSERT_FALSE(outcome) << test.name;
    EXPECT_FALSE(outcome.error().service_absent) << test.name;
    EXPECT_EQ(outcome.error().message, *test.error) << test.name;
  }
}

class PackageKitInstall : public ::testing::Test {
 protected:
  std::expected<void, PackageKitFailure> install_with(const std::string& outcome) {
    // The fake service exists only for the duration of this call and is gone once it returns.
    FakePackageKit service(bus_, log_, outcome);
    return install_package_file(package_);
  }

  TempDir folder_;
  // log_ and package_ are built from folder_, so folder_ must stay declared before them.
  std::filesystem::path log_ = folder_ / "packagekit.log";
  std::filesystem::path package_ = folder_ / "Quillet-6.1.0-installer.deb";
  PrivateSystemBus bus_;
};

TEST_F(PackageKitInstall, InstallsTheFileInteractivelyAndWaitsForSuccess) {
  auto installed = install_with("success");
  ASSERT_TRUE(installed) << installed.error().message;
  auto lines = log_lines(log_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["call"], "CreateTransaction");
  EXPECT_EQ(lines[1]["call"], "InstallFiles");
  // Exactly one CreateTransaction, then one InstallFiles call with no flags, the single package
  // path and the interactive hint.
  EXPECT_EQ(lines[1]["flags"], 0);
  EXPECT_EQ(lines[1]["files"], nlohmann::json::array({package_.string()}));
  EXPECT_EQ(lines[1]["hints"], nlohmann::json::array({"interactive=true"}));
}

TEST_F(PackageKitInstall, ReportsTheServicesErrorText) {
  auto installed = install_with("failure");
  ASSERT_FALSE(installed);
  EXPECT_FALSE(installed.error().service_absent);
  EXPECT_EQ(installed.error().message, "Authentication failed: the administrator password was not given");
}

TEST_F(PackageKitInstall, ServiceThatLeavesMidwayIsAFailure) {
  auto installed = install_with("vanish");
  ASSERT_FALSE(installed);
  EXPECT_FALSE(installed.error().service_absent);
  EXPECT_EQ(installed.error().message, "The package service stopped before the installation finished");
}

TEST_F(PackageKitInstall, EveryStepEndsWithinItsDeadline) {
  using std::chrono::milliseconds;
  // The third deadline is the one for the transaction to finish; it reappears as 1500 ms in the
  // expected message.
  const PackageKitDeadlines short_deadlines{milliseconds(1000), milliseconds(1000), milliseconds(1500)};
  struct Case {
    const char* name;
    std::string outcome;  // of the stand-in; empty: the bus itself is silent
    std::string error;
    bool cancelled;
  };
  const Case cases[] = {
      {"a bus that accepts and says nothing", "", "The system bus did not answer within 1 second", false},
      {"a service that never answers", "mute", "The package service did not answer within 1 second", false},
      {"a transaction that never finishes", "silent", "The installation did not finish within 1500 ms and was cancelled",
       true},
  };
  for (const auto& test : cases) {
    // Removed each round, so the Cancel search below sees only this case's calls.
    std::filesystem::remove(log_);
    testing::SilentSocket silent(folder_ / "silent-bus");
    std::optional<FakePackageKit> service;
    if (test.outcome.empty()) {
      // An empty outcome points the bus address at a socket that accepts connections but never
      // answers, with no fake service at all.
      setenv("DBUS_SYSTEM_BUS_ADDRESS", silent.address().c_str(), 1);
    } else {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
      service.emplace(bus_, log_, test.outcome);
    }
    auto started = std::chrono::steady_clock::now();
    auto installed = install_package_file(package_, short_deadlines);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(installed) << test.name;
    EXPECT_FALSE(installed.error().service_absent) << test.name;
    EXPECT_EQ(installed.error().message, test.error) << test.name;
    // The deadlines add up to at most 1 + 1 + 1 + 1.5 + 1 s; a hang would go on far longer.
    EXPECT_LT(took, std::chrono::seconds(10)) << test.name;
    bool cancel_called = false;
    // Without a fake service no log is written, so cancel_called stays false.
    if (std::filesystem::exists(log_)) {
      for (const auto& line : log_lines(log_)) cancel_called |= line["call"] == "Cancel";
    }
    EXPECT_EQ(cancel_called, test.cancelled) << test.name;
    // Frees the socket path so the next case can create it again.
    std::filesystem::remove(folder_ / "silent-bus");
  }
}

TEST_F(PackageKitInstall, NoServiceOnTheBusOrNoBusMeansAbsent) {
  // No fake service was started, so the fixture's bus has no package service on it.
  auto on_empty_bus = install_package_file(package_);
  ASSERT_FALSE(on_empty_bus);
  EXPECT_TRUE(on_empty_bus.error().service_absent) << on_empty_bus.error().message;

  // A socket path where nothing listens, so there is no bus at all; both cases must count as
  // absent.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus-here").string()).c_str(), 1);
  auto without_bus = install_package_file(package_);
  ASSERT_FALSE(without_bus);
  EXPECT_TRUE(without_bus.error().service_absent) << without_bus.error().message;
}

}  // namespace
}  // namespace quillet::updater
