/*
 * Writes files through a temporary sibling that replaces the target only after its content, mode
 * and data are on disk. replace_file drives these steps and takes the content from a fill
 * callback; write_file_atomically supplies write_all as that callback.
 */
#include "services/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/os_error.h"

namespace quillet {

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t count = ::write(fd, content.data(), content.size());
    // A signal that arrives before anything was written is retried, not reported.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    // A short write leaves the rest in content for the next round.
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, mode_t mode,
                                              const std::function<std::expected<void, std::string>(int fd)>& fill) {
  std::string temporary = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto written = fill(fd);
  // mkostemp creates the file as 0600, so the wanted mode is set explicitly before the rename
  // exposes the file.
  if (written && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) written = std::unexpected(os_error_text(errno));
  // The descriptor is closed on every path; its error is kept only when no earlier step failed.
  if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  sync_folder(path.parent_path());
  return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       mode_t mode) {
  return replace_file(path, mode, [content](int fd) { return write_all(fd, content); });
}

}  // namespace quillet
