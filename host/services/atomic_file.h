#pragma once
// Replacing a file so that a crash, a power cut or a full disk never leaves a torn one: a
// temporary file in the same folder, flushed to disk, renamed over the file, and the folder
// flushed so the rename itself lasts. Any thread.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// Writes all of content to fd, going on after interrupted and short writes.
std::expected<void, std::string> write_all(int fd, std::string_view content);

// Replaces path with what fill writes into a temporary file beside it (fill gets its descriptor),
// readable as mode says. On failure path is untouched and no temporary file is left.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, mode_t mode,
                                              const std::function<std::expected<void, std::string>(int fd)>& fill);

// Replaces path with content, readable as mode says. On failure path is untouched and no
// temporary file is left. Errors read "message (os error N)".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       mode_t mode = 0600);

// Makes the renames in folder durable; the renamed files are complete either way, so a failure
// is ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quillet
