/*
 * Classifies downloaded update bytes by their leading bytes and writes them into a fresh staging
 * folder under the temporary folder. stage_installer makes that folder with owner-only permissions
 * and holds an exclusive flock on it through a shared StagingFolderLock. It then either writes the
 * bytes as a single installer file or extracts a ZIP and takes the first .exe or .msi at its top
 * level. Folder names end in "-updater-" plus six random characters, which lets
 * remove_stale_staging_folders find leftovers and delete those this user owns that no live lock
 * holds.
 */
#include "services/updater/installer.h"
#include "core/try.h"
#include "system/files.h"
#include "system/os_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <sodium.h>
#include <zip.h>

namespace quillet::updater {
namespace {

namespace fs = std::filesystem;

// True only when bytes holds at least the whole prefix; shorter input never matches.
bool starts_with_bytes(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Zip and any value outside the listed cases get ".zip".
std::string extension_of(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Nsis: return ".exe";
    case InstallerKind::Msi: return ".msi";
    case InstallerKind::AppImage: return ".AppImage";
    case InstallerKind::Deb: return ".deb";
    case InstallerKind::Zip: break;
  }
  return ".zip";
}

// Creates path (which must not exist) and writes bytes to it, without following a link.
std::expected<void, std::string> write_new_file(const fs::path& path, std::span<const uint8_t> bytes) {
  // O_EXCL makes an existing file an error, and O_NOFOLLOW refuses a link in the final component.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto written = write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A close failure is reported only when the write itself succeeded, so the first error wins.
  if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
  return written;
}

// Makes the folder (private to the user) and holds its lock.
std::expected<std::shared_ptr<const StagingFolderLock>, std::string> make_private_folder(const fs::path& path) {
  // mkdir fails on an existing folder, so a name already taken is never reused.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // On failure the half-made folder is removed, and the error text is read before close can change
  // errno.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::string error = os_error_text(errno);
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    fs::remove(path, ignored);
    return std::unexpected(error);
  }
  // The lock object owns fd; the flock lasts until the last shared owner lets it go.
  return std::make_shared<const StagingFolderLock>(fd);
}

// For product "app", "app-1.0-updater-aB3xY9" matches: the last marker starts at 7, and 7 + 9 + 6
// = 22 is the full length. A suffix of any other length does not match.
bool is_staging_folder_name(const std::string& name, std::string_view product_name) {
  constexpr std::string_view kMarker = "-updater-";
  size_t marker = name.rfind(kMarker);
  return name.starts_with(std::string(product_name) + "-") && marker != std::string::npos &&
         name.size() == marker + kMarker.size() + 6;
}

// The entry's path below the extraction folder, or nothing when it would leave it: absolute
// names and ".." parts are refused ("\" counts as a separator too, as Windows tools write it).
std::optional<fs::path> contained_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  fs::path relative;
  size_t start = 0;
  // The loop runs to start == size so that a trailing separator yields one empty part. For
  // example, "a/./b\c" becomes a/b/c, "dir/" becomes dir, and "a/../b" is refused.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= fs::path(std::string(part));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Names made only of separators and "." parts, such as "./", are refused as well.
  if (relative.empty()) return std::nullopt;
  return relative;
}

std::expected<void, std::string> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& folder) {
  const char* raw_name = zip_get_name(archive, index, 0);
  if (!raw_name) return std::unexpected(std::string(zip_strerror(archive)));
  std::string_view name(raw_name);
  auto relative = contained_entry_path(name);
  if (!relative) return std::unexpected("Failed to extract `" + std::string(name) + "`: Invalid file path");
  fs::path target = folder / *relative;
  std::error_code error;
  // name is never empty here, since contained_entry_path refuses empty names. A trailing separator
  // marks a folder entry.
  bool is_folder = name.back() == '/' || name.back() == '\\';
  fs::create_directories(is_folder ? target : target.parent_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  if (is_folder) return {};

  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, index, 0), zip_fclose);
  if (!file) return std::unexpected(std::string(zip_strerror(archive)));
  // The whole entry is read into memory before anything is written.
  std::vector<uint8_t> contents;
  std::array<uint8_t, 64 * 1024> buffer{};
  while (true) {
    zip_int64_t count = zip_fread(file.get(), buffer.data(), buffer.size());
    if (count < 0) return std::unexpected(std::string(zip_file_strerror(file.get())));
    if (count == 0) break;
    contents.insert(contents.end(), buffer.begin(), buffer.begin() + count);
  }
  // Because the file is created exclusively, a second entry with the same path makes extraction
  // fail.
  return write_new_file(target, contents);
}

// Only the folder's own entries are searched, in the iterator's unspecified order, and the first
// .exe or .msi found wins.
std::expected<StagedInstaller, std::string> find_installer_in(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    auto extension = entry.path().extension();
    if (!entry.is_regular_file(error)) continue;
    // The lock is left empty here; stage_installer fills it in from the folder it made.
    if (extension == ".exe") return StagedInstaller{InstallerKind::Nsis, folder, entry.path(), nullptr};
    if (extension == ".msi") return StagedInstaller{InstallerKind::Msi, folder, entry.path(), nullptr};
  }
  if (error) return std::unexpected(os_error_text(error));
  return std::unexpected(std::string("binary for the current target not found in the archive"));
}

}  // namespace

std::expected<InstallerKind, std::string> detect_installer_kind(std::span<const uint8_t> bytes) {
  // The ZIP prefixes are tried first, and the first matching prefix decides. Bytes matching none
  // of them are rejected.
  if (starts_with_bytes(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return InstallerKind::Zip;
  }
  if (starts_with_bytes(bytes, {0x4D, 0x5A})) return InstallerKind::Nsis;
  if (starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::Msi;
  if (starts_with_bytes(bytes, {0x7F, 'E', 'L', 'F'})) return InstallerKind::AppImage;
  if (starts_with_bytes(bytes, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd', 'e', 'b', 'i', 'a', 'n', '-', 'b', 'i', 'n', 'a',
                                'r', 'y'})) {
    return InstallerKind::Deb;
  }
  return std::unexpected(std::string("invalid updater binary format"));
}

std::string staging_folder_name(std::string_view product_name, std::string_view version) {
  // 62 characters, drawn six times, give 62^6 possible suffixes.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = std::string(product_name) + "-" + std::string(version) + "-updater-";
  if (sodium_init() < 0) std::abort();  // only fails when the system offers no random source at all
  for (int i = 0; i < 6; ++i) name += kAlphabet[randombytes_uniform(static_cast<uint32_t>(kAlphabet.size()))];
  return name;
}

std::expected<StagedInstaller, std::string> stage_installer(std::span<const uint8_t> bytes, InstallerKind kind,
                                                            const fs::path& temp_folder, std::string_view product_name,
                                                            std::string_view version) {
  fs::path folder = temp_folder / staging_folder_name(product_name, version);
  auto lock = TRY(make_private_folder(folder));
  // The lock travels inside every StagedInstaller returned, keeping the folder locked while the
  // caller holds it.
  StagedInstaller staged{kind, folder, {}, lock};
  if (kind == InstallerKind::Zip) {
    auto extracted = extract_zip(bytes, folder);
    auto found = extracted ? find_installer_in(folder) : std::unexpected(extracted.error());
    if (!found) {
      remove_staging_folder(staged);
      return std::unexpected(found.error());
    }
    found->lock = staged.lock;
    return found;
  }
  // For product "app" and version "1.0", a Deb lands at "app-1.0-installer.deb".
  staged.installer = folder / (std::string(product_name) + "-" + std::string(version) + "-installer" + extension_of(kind));
  if (auto written = write_new_file(staged.installer, bytes); !written) {
    remove_staging_folder(staged);
    return std::unexpected(written.error());
  }
  return staged;
}

// Closing the descriptor also releases the flock taken in make_private_folder.
StagingFolderLock::~StagingFolderLock() { ::close(fd_); }

void remove_staging_folder(const StagedInstaller& staged) {
  std::error_code ignored;
  // Errors are ignored, so a folder that cannot be fully removed is left as it is, without a
  // report.
  fs::remove_all(staged.folder, ignored);
}

void remove_stale_staging_folders(const fs::path& temp_folder, std::string_view product_name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp_folder, error)) {
    if (!is_staging_folder_name(entry.path().filename().string(), product_name)) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Entries that cannot be opened as a folder without following a link, plain files included,
    // are skipped.
    if (fd < 0) continue;
    struct stat status {};
    // Not held by a running program, and this user's own: the temporary folder is shared.
    if (::fstat(fd, &status) == 0 && status.st_uid == ::getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
    ::close(fd);
  }
}

std::expected<void, std::string> extract_zip(std::span<const uint8_t> archive_bytes, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The last argument 0 means libzip does not free archive_bytes, so the bytes must stay alive
  // while the archive is read.
  zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!opened) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // The source is freed here only because opening failed and the archive never took it over.
    zip_source_free(source);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  // zip_discard closes the archive without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, zip_discard);
  // A negative count, libzip's error answer, runs no entries and so returns success.
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    if (auto extracted = extract_entry(archive.get(), static_cast<zip_uint64_t>(index), folder); !extracted) return extracted;
  }
  return {};
}

}  // namespace quillet::updater
