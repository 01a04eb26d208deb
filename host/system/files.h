#pragma once
// Reading and writing whole files: the read and write loops that go on after interruptions and
// short transfers, and replacing a file so that a crash, a power cut or a full disk never leaves a
// torn one (a temporary file in the same folder, flushed to disk, renamed over the file, and the
// folder flushed so the rename itself lasts). Errors read "message (os error N)".
//
// Any thread.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// Writes all of content to fd, going on after interrupted and short writes.
std::expected<void, std::string> write_all(int fd, std::string_view content);

// The whole content of path.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Replaces path with what fill writes into a temporary file beside it (fill gets its descriptor),
// readable as mode says. On failure path is untouched and no temporary file is left.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, mode_t mode,
                                              const std::function<std::expected<void, std::string>(int fd)>& fill);

// Replaces path with content, readable as mode says. On failure path is untouched and no
// temporary file is left.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       mode_t mode = 0600);

// Replaces target with a copy of source, so target is either the old or the new file at any
// moment; the new file keeps target's permissions (0755 when there was no target).
std::expected<void, std::string> replace_file_with_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);

// Makes the renames in folder durable; the renamed files are complete either way, so a failure
// is ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quillet
