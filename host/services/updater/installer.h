#pragma once
// What a verified update download is, and how it is staged and started: the installer kind from
// the leading bytes, the staging folder in the user's temporary directory, and ZIP extraction that
// keeps every entry inside that folder.
// Pure functions except stage_installer() and extract_zip(), which write only inside the
// staging folder.
// Any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::updater {

enum class InstallerKind {
  Zip,       // an archive holding an NSIS or MSI installer
  Nsis,      // a Windows executable
  Msi,       // a Windows installer package
  AppImage,  // an ELF executable, which replaces the running AppImage
  Deb,       // a Debian package, handed to the desktop's package installer
};

std::expected<InstallerKind, std::string> detect_installer_kind(std::span<const uint8_t> bytes);

// How much of its own interface an installer shows (the Windows installers only).
enum class InstallMode { BasicUi, Quiet, Passive };

// An open descriptor of a staging folder with an advisory lock on it, released when the last
// copy of the StagedInstaller that holds it goes. The lock tells a later start of the program
// which folders a running one still uses.
class StagingFolderLock {
 public:
  explicit StagingFolderLock(int fd) : fd_(fd) {}
  ~StagingFolderLock();
  StagingFolderLock(const StagingFolderLock&) = delete;
  StagingFolderLock& operator=(const StagingFolderLock&) = delete;

 private:
  int fd_;
};

struct StagedInstaller {
  InstallerKind kind;  // Nsis, Msi, AppImage or Deb; a ZIP yields the installer found inside
  std::filesystem::path folder;
  std::filesystem::path installer;
  std::shared_ptr<const StagingFolderLock> lock;  // held while the folder is in use
};

// "<product>-<version>-updater-" and six random letters and digits.
std::string staging_folder_name(std::string_view product_name, std::string_view version);

// Creates a fresh staging folder (private to the user) under temp_folder and writes the installer
// there; a ZIP is extracted and the first "exe" or "msi" file of the folder is the installer.
std::expected<StagedInstaller, std::string> stage_installer(std::span<const uint8_t> bytes, InstallerKind kind,
                                                            const std::filesystem::path& temp_folder,
                                                            std::string_view product_name, std::string_view version);

// Removes the staging folder with everything in it; a failure leaves it to the next start.
void remove_staging_folder(const StagedInstaller& staged);

// Removes the staging folders of product_name that earlier runs left in temp_folder (one handed to
// a desktop package installer stays until the program that handed it over has ended); folders
// that a running program holds, and anything not this user's, stay.
void remove_stale_staging_folders(const std::filesystem::path& temp_folder, std::string_view product_name);

// Extracts every entry of a ZIP archive into folder; refuses entries that would land outside it.
std::expected<void, std::string> extract_zip(std::span<const uint8_t> archive, const std::filesystem::path& folder);

}  // namespace quillet::updater
