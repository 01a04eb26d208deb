/*
 * Works out which file is this program, from /proc/self/exe and the AppImage variables.
 * this_program gathers those facts and identify_program decides. A " (deleted)" suffix is stripped
 * only when no file by the suffixed name exists, and the path must be absolute. The AppImage file
 * is chosen only when the executable lies inside the canonical form of APPDIR.
 */
#include "system/program_file.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "system/os_error.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Whether path lies below folder, both taken as absolute paths without "." or "..".
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path inner = path.lexically_normal();
  const fs::path outer = folder.lexically_normal();
  auto outer_end = outer.end();
  if (!outer.empty() && outer.filename().empty()) --outer_end;  // a trailing "/" adds an empty part
  auto [folder_part, path_part] = std::mismatch(outer.begin(), outer_end, inner.begin(), inner.end());
  // With folder /tmp/m and path /tmp/m/usr/bin/q every folder part matches and the path has parts
  // left, so true; the folder itself, or /tmp/mx, gives false.
  return folder_part == outer_end && path_part != inner.end();
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset and an empty variable are treated alike.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<ProgramFile, std::string> identify_program(const ProcessFacts& facts) {
  fs::path executable = facts.executable;
  std::error_code error;
  // A file whose real name ends in the suffix still exists, so its name is kept as read.
  if (facts.executable.ends_with(kDeletedSuffix) && !fs::exists(executable, error)) {
    executable = facts.executable.substr(0, facts.executable.size() - kDeletedSuffix.size());
  }
  if (!executable.is_absolute()) return std::unexpected("the program's own path is not absolute: " + executable.string());
  if (facts.appimage && facts.appdir && fs::path(*facts.appimage).is_absolute() && fs::path(*facts.appdir).is_absolute()) {
    // weakly_canonical resolves APPDIR's links so it can match the executable's resolved path; any
    // failure falls back to the plain executable.
    const fs::path mount = fs::weakly_canonical(*facts.appdir, error);
    if (!error && lies_inside(executable, mount)) return ProgramFile{fs::path(*facts.appimage).lexically_normal(), true};
  }
  return ProgramFile{executable, false};
}

std::expected<ProgramFile, std::string> this_program() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_error_text(error));
  return identify_program({executable.string(), environment("APPIMAGE"), environment("APPDIR")});
}

}  // namespace quillet
