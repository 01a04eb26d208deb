/*
 * Checks how installer bytes are classified by their leading bytes, how staging folders are named,
 * made private and cleaned up, and how zip archives are unpacked into them. ZipStaging builds real
 * archives with libzip in one scratch folder and stages them into a separate temporary folder, so
 * an emptiness check on the staging side sees only what stage_installer left.
 */
#include "services/updater/installer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <regex>
#include <zip.h>

#include "tests/fixtures/updater/updater_fixtures.h"

namespace quillet::updater {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Copies the characters byte for byte, embedded NULs included when the string was built with an
// explicit length.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(InstallerKind, IsDecidedByLeadingBytes) {
  struct Case {
    std::string bytes;
    std::optional<InstallerKind> kind;
  };
  // A zip header at offset 4 still counts as zip, a seven-byte MSI header is one byte short, and
  // an ar archive counts as Deb only when debian-binary follows.
  const Case cases[] = {
      {std::string("PK\x03\x04rest", 8), InstallerKind::Zip},
      {std::string("PK\x05\x06", 4), InstallerKind::Zip},
      {std::string("PK\x07\x08", 4), InstallerKind::Zip},
      {std::string("PK00PK\x03\x04", 8), InstallerKind::Zip},
      {"MZ\x90", InstallerKind::Nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerKind::Msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"\x7F" "ELF\x02\x01", InstallerKind::AppImage},
      {"!<arch>\ndebian-binary   ", InstallerKind::Deb},
      {"!<arch>\nother", std::nullopt},
      {"PK", std::nullopt},
      {"", std::nullopt},
      {"#!/bin/sh", std::nullopt},
  };
  for (const auto& test : cases) {
    auto kind = detect_installer_kind(bytes_of(test.bytes));
    if (test.kind) {
      ASSERT_TRUE(kind) << test.bytes;
      EXPECT_EQ(*kind, *test.kind) << test.bytes;
    } else {
      // Every unrecognised input, the empty one included, gives the same error text.
      ASSERT_FALSE(kind) << test.bytes;
      EXPECT_EQ(kind.error(), "invalid updater binary format");
    }
  }
}

TEST(Staging, FolderNamesCarrySixRandomLettersAndDigits) {
  std::string first = staging_folder_name("Quillet", "6.1.0");
  EXPECT_TRUE(std::regex_match(first, std::regex("Quillet-6\\.1\\.0-updater-[A-Za-z0-9]{6}"))) << first;
  // Two calls must not produce the same name, which the random six-character suffix provides.
  EXPECT_NE(first, staging_folder_name("Quillet", "6.1.0"));
}

TEST(Staging, WritesTheInstallerIntoAFreshPrivateFolder) {
  TempDir temp;
  const std::string bytes = "MZ the installer";
  auto staged = stage_installer(bytes_of(bytes), InstallerKind::Nsis, temp.path(), "Quillet", "6.1.0");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->kind, InstallerKind::Nsis);
  EXPECT_EQ(staged->folder.parent_path(), temp.path());
  // A non-zip installer is written under a name built from the product, version and kind, here
  // Nsis giving .exe.
  EXPECT_EQ(staged->installer, staged->folder / "Quillet-6.1.0-installer.exe");
  EXPECT_EQ(read_file(staged->installer), bytes);
  struct stat status{};
  ASSERT_EQ(stat(staged->folder.c_str(), &status), 0);
  // Only the permission bits are compared: the folder must be readable, writable and enterable by
  // its owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(Staging, ReportsAnUnwritableTemporaryFolder) {
  auto staged = stage_installer(bytes_of("MZ"), InstallerKind::Nsis, "/nonexistent/folder", "Quillet", "6.1.0");
  ASSERT_FALSE(staged);
  // The underlying OS error is reported as text followed by its errno.
  EXPECT_EQ(staged.error(), "No such file or directory (os error 2)");
}

class ZipStaging : public ::testing::Test {
 protected:
  // An archive with the entries as given, names unchanged (libzip stores them as they are).
  std::vector<uint8_t> archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::filesystem::path path = scratch_ / "update.zip";
    std::filesystem::remove(path);
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("zip_open");
    for (const auto& [name, contents] : entries) {
      // With freep 0, libzip does not take over the buffer and reads it when zip_close writes the
      // archive, so entries must outlive the zip_close call.
      zip_source_t* source = zip_source_buffer(zip, contents.data(), contents.size(), 0);
      if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
    return bytes_of(read_file(path));
  }
  TempDir scratch_;
  TempDir temp_;
};

TEST_F(ZipStaging, FindsTheInstallerInsideTheArchive) {
  auto bytes = archive({{"README.txt", "notes"}, {"Quillet_6.1.0_x64-setup.exe", "MZ installer"}});
  auto staged = stage_installer(bytes, InstallerKind::Zip, temp_.path(), "Quillet", "6.1.0");
  ASSERT_TRUE(staged) << staged.error();
  // The kind reported is that of the installer found inside the archive, not Zip.
  EXPECT_EQ(staged->kind, InstallerKind::Nsis);
  EXPECT_EQ(staged->installer.filename(), "Quillet_6.1.0_x64-setup.exe");
  EXPECT_EQ(read_file(staged->installer), "MZ installer");
  // The other entries are unpacked beside the installer as well.
  EXPECT_EQ(read_file(staged->folder / "README.txt"), "notes");
}

TEST_F(ZipStaging, ArchiveWithOnlyATextFileIsRefusedAndLeavesNothing) {
  auto staged = stage_installer(archive({{"notes.txt", "hello"}}), InstallerKind::Zip, temp_.path(), "Quillet", "6.1.0");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "binary for the current target not found in the archive");
  // A failed staging removes the folder it created, leaving the temporary folder empty.
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
}

TEST_F(ZipStaging, AStartRemovesTheFoldersThatEarlierRunsLeft) {
  namespace fs = std::filesystem;
  auto held = stage_installer(std::vector<uint8_t>{'M', 'Z'}, InstallerKind::Nsis, temp_.path(), "Quillet", "6.1.0");
  ASSERT_TRUE(held) << held.error();
  auto left = stage_installer(std::vector<uint8_t>{'M', 'Z'}, InstallerKind::Nsis, temp_.path(), "Quillet", "6.0.1");
  ASSERT_TRUE(left) << left.error();
  const fs::path left_folder = left->folder;
  // Replacing the staged value ends its lifetime, which stands in for a run that has exited; held
  // stays alive throughout.
  left = std::unexpected(std::string("the run that staged it has ended"));
  fs::create_directory(temp_ / "Other-6.1.0-updater-abcdef");
  fs::create_directory(temp_ / "Quillet-notes");
  fs::create_directory(temp_ / "elsewhere");
  fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "Quillet-6.2.0-updater-linked");

  // Only folders matching this product's updater pattern and no longer held are expected to go;
  // other names, a plain folder and a symlink remain.
  remove_stale_staging_folders(temp_.path(), "Quillet");
  EXPECT_FALSE(fs::exists(left_folder)) << "left by an earlier run";
  EXPECT_TRUE(fs::exists(held->installer)) << "still held by a running program";
  for (const char* kept : {"Other-6.1.0-updater-abcdef", "Quillet-notes", "elsewhere", "Quillet-6.2.0-updater-linked"}) {
    // symlink_status checks the link itself, so a removed link is caught even though its target
    // still exists.
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp_ / kept))) << kept;
  }
}

TEST_F(ZipStaging, RefusesEntriesThatLeaveTheStagingFolder) {
  // Covers a parent step, a parent step after a subfolder, an absolute path and a backslash
  // separator.
  for (std::string name : {"../escaped.exe", "inner/../../escaped.exe", "/tmp/quillet-escaped.exe", "..\\escaped.exe"}) {
    // first.txt comes before the bad entry, so extraction has started when the bad path is met.
    auto staged = stage_installer(archive({{"first.txt", "x"}, {name, "MZ"}}), InstallerKind::Zip, temp_.path(), "Quillet", "6.1.0");
    ASSERT_FALSE(staged) << name;
    EXPECT_EQ(staged.error(), "Failed to extract `" + name + "`: Invalid file path");
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "escaped.exe")) << name;
    EXPECT_FALSE(std::filesystem::exists("/tmp/quillet-escaped.exe")) << name;
  }
}

TEST_F(ZipStaging, ReportsArchiveReaderErrors) {
  // 14 bytes: a valid local-header signature followed by ten bytes of text, enough to be treated
  // as zip but not to be read.
  auto staged = stage_installer(bytes_of(std::string("PK\x03\x04 truncated", 14)), InstallerKind::Zip, temp_.path(),
                                "Quillet", "6.1.0");
  ASSERT_FALSE(staged);
  // The reader's own message is passed on, so only its presence is checked.
  EXPECT_FALSE(staged.error().empty());
}

}  // namespace
}  // namespace quillet::updater
