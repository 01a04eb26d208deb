/*
 * Tests how the package-kind marker is read. Payloads padded to the marker size are accepted only
 * when they exactly name a known kind. A copy of this test executable, patched by the
 * set-package-kind script, must report the kind written into it when rerun.
 */
#include "services/updater/package_kind.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/fixtures/updater/updater_fixtures.h"

namespace quillet::updater {
namespace {

using testing::run_or_throw;
using testing::shell_quote;
using testing::TempDir;

std::optional<std::string> kind_of(std::string payload) {
  // Pads with NUL bytes to the marker's size, so a name shorter than the payload still forms a
  // full payload.
  payload.resize(kPackageMarkerPayloadSize, '\0');
  return package_kind_from_payload(payload);
}

TEST(PackageKind, NamesOnlyKnownKinds) {
  for (const char* kind : {"deb", "rpm", "appimage", "msi", "nsis"}) EXPECT_EQ(kind_of(kind), kind);
  // A different case, a prefix and a longer name are all refused rather than matched loosely.
  for (const char* payload : {"", "zip", "DEB", "debx", "de"}) EXPECT_FALSE(kind_of(payload)) << payload;
}

TEST(PackageKind, PlainBuildCarriesNone) {
  if (std::getenv("QUILLET_EXPECTED_PACKAGE_KIND")) GTEST_SKIP() << "running as the patched copy";
  EXPECT_FALSE(installed_package_kind());
}

// Run by PatchedExecutableReadsItsKind in a patched copy of this test program.
TEST(PackageKind, MatchesTheExpectedKind) {
  const char* expected = std::getenv("QUILLET_EXPECTED_PACKAGE_KIND");
  if (!expected) GTEST_SKIP() << "only in the patched copy";
  EXPECT_EQ(installed_package_kind().value_or("none"), expected);
}

TEST(PackageKind, PatchedExecutableReadsItsKind) {
  if (std::getenv("QUILLET_EXPECTED_PACKAGE_KIND")) GTEST_SKIP() << "running as the patched copy";
  TempDir folder;
  const std::string copy = (folder / "patched").string();
  // Each patched copy is rerun with the expected kind in its environment and only
  // MatchesTheExpectedKind selected. Exit status 0 means it read that kind, and "none" must read
  // as no kind.
  std::filesystem::copy_file("/proc/self/exe", copy);
  const std::string script = testing::python_interpreter() + " " + shell_quote(std::string(QUILLET_SOURCE_DIR) + "/scripts/set-package-kind");
  for (const char* kind : {"appimage", "deb", "none"}) {
    run_or_throw(script + " " + shell_quote(copy) + " " + kind);
    EXPECT_EQ(std::system(("QUILLET_EXPECTED_PACKAGE_KIND=" + std::string(kind) + " " + shell_quote(copy) +
                           " --gtest_filter=PackageKind.MatchesTheExpectedKind >/dev/null 2>&1")
                              .c_str()),
              0)
        << kind;
  }
  // The script itself must refuse a kind that is not known.
  EXPECT_NE(std::system((script + " " + shell_quote(copy) + " zip 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace quillet::updater
