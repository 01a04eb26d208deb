/*
 * Provides whole-file read and write loops and the crash-safe replacement of a file. read_all and
 * write_all retry on EINTR and go on until end of file or until every byte is out. with_file_read
 * holds a read-only descriptor around a callback. replace_file is the core: it fills a temporary
 * beside the target, gives it its mode, flushes, closes and renames it over the target, then
 * flushes the folder. write_file_atomically and replace_file_with_copy only supply the callback
 * that fills it.
 */
#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/try.h"
#include "system/os_error.h"

namespace quillet {
namespace {

// Reads fd to its end, handing each chunk to take; stops at the first error take reports.
std::expected<void, std::string> read_all(int fd,
                                          const std::function<std::expected<void, std::string>(std::string_view)>& take) {
  // Each chunk handed to take points into this buffer and is only valid until the next read
  // overwrites it.
  std::array<char, 64 * 1024> buffer;
  while (true) {
    ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    if (count == 0) return {};
    if (auto taken = take(std::string_view(buffer.data(), static_cast<std::size_t>(count))); !taken) return taken;
  }
}

// Runs use with path opened for reading, and closes it again.
template <class Use>
auto with_file_read(const std::filesystem::path& path, Use use) -> decltype(use(0)) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // The descriptor is closed whether use succeeded or not, and a close error on it is not
  // reported.
  auto result = use(fd);
  ::close(fd);
  return result;
}

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t count = ::write(fd, content.data(), content.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    // A short write drops only what went out, so the next pass sends the rest: 100 bytes with 60
    // written leaves 40 for the next write.
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  return with_file_read(path, [](int fd) -> std::expected<std::string, std::string> {
    std::string text;
    TRY(read_all(fd, [&text](std::string_view chunk) -> std::expected<void, std::string> {
      text.append(chunk);
      return {};
    }));
    return text;
  });
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, mode_t mode,
                                              const std::function<std::expected<void, std::string>(int fd)>& fill) {
  // mkostemp replaces the six X's in place, so temporary names the created file afterwards; being
  // beside path keeps the later rename within one file system.
  std::string temporary = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto written = fill(fd);
  // The mode is set and the data flushed before the rename, so the file appears at path already
  // complete and with its final permissions.
  if (written && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) written = std::unexpected(os_error_text(errno));
  // A close failure only counts when nothing failed before it, so the first error is the one
  // returned.
  if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // Runs only after a successful rename, and its own failure does not change the result.
  sync_folder(path.parent_path());
  return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       mode_t mode) {
  return replace_file(path, mode, [content](int fd) { return write_all(fd, content); });
}

std::expected<void, std::string> replace_file_with_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target) {
  struct stat target_status{};
  // & 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits;
  // when target cannot be stat'ed the copy gets 0755.
  mode_t mode = ::stat(target.c_str(), &target_status) == 0 ? target_status.st_mode & 07777 : 0755;
  return with_file_read(source, [&](int from) {
    return replace_file(target, mode, [from](int to) {
      // Source is streamed chunk by chunk into the temporary, so the copy never holds the whole
      // file in memory; a read error aborts the replacement and leaves target as it was.
      return read_all(from, [to](std::string_view chunk) { return write_all(to, chunk); });
    });
  });
}

}  // namespace quillet
