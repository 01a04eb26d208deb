#pragma once
// Which file is this program: what launch at login starts, what a relaunch starts and what an
// update replaces. One answer for all three, so they never disagree.
//
// Any thread. Take it at start-up: a package upgrade may replace the file while the program runs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillet {

struct ProgramFile {
  std::filesystem::path path;
  bool appimage = false;  // path is the AppImage file whose mounted image runs
};

// What the system reports about the running process.
struct ProcessFacts {
  std::string executable;               // the executable's link as read, perhaps ending in " (deleted)"
  std::optional<std::string> appimage;  // APPIMAGE
  std::optional<std::string> appdir;    // APPDIR
};

// An AppImage's runtime exports APPIMAGE and APPDIR to every program it starts, so they are
// believed only when the executable lies inside APPDIR, the mounted image. An executable that was
// replaced on disk reads "<path> (deleted)"; the path is then taken without that suffix.
std::expected<ProgramFile, std::string> identify_program(const ProcessFacts& facts);

// This process's answer (/proc/self/exe and the environment).
std::expected<ProgramFile, std::string> this_program();

}  // namespace quillet
