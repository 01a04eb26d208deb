// Launch at login through the XDG autostart rules: a desktop entry "<name>.desktop" in
// the user's configuration folder's autostart folder (~/.config/autostart). Desktops switch
// an entry off without deleting it by setting Hidden=true or X-GNOME-Autostart-enabled=false;
// such an entry counts as not enabled.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "system/files.h"
#include "core/try.h"
#include "services/autostart/autostart.h"
#include "system/os_error.h"
#include "system/user_folders.h"

namespace quillet::autostart {

namespace {

std::expected<std::filesystem::path, std::string> autostart_folder() {
  auto config = TRY(user_config_folder());
  return config / "autostart";
}

std::filesystem::path entry_file(const std::filesystem::path& folder, const LoginEntry& entry) {
  return folder / (entry.name + ".desktop");
}

// A desktop-entry string value: backslashes and line breaks escaped, so that the value stays
// on its own line and reads back as written.
std::string escape_value(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// One Exec argument in double quotes: '"', '`', '$' and '\' take a backslash, and '%' is
// doubled so that it is not read as a field code.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::string entry_text(const LoginEntry& entry) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + escape_value(entry.name) + "\n"
         "Icon=" + escape_value(entry.icon) + "\n"
         "Exec=" + escape_value(quote_exec_argument(entry.program_path) + " ") + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

struct EntryState {
  bool starts_a_program = false;
  bool switched_off = false;
};

// GLib, which most desktops read these files with, also takes 1 and 0 for booleans.
bool is_true(std::string_view value) { return value == "true" || value == "1"; }
bool is_false(std::string_view value) { return value == "false" || value == "0"; }

EntryState read_entry(std::istream& in) {
  EntryState state;
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    auto equals = line.find('=');
    if (!in_main_group || equals == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, equals);
    std::string_view value = std::string_view(line).substr(equals + 1);
    key = key.substr(0, key.find_last_not_of(' ') + 1);
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    if (key == "Exec" && !value.empty()) state.starts_a_program = true;
    if ((key == "Hidden" && is_true(value)) || (key == "X-GNOME-Autostart-enabled" && is_false(value))) {
      state.switched_off = true;
    }
  }
  return state;
}

}  // namespace

std::expected<bool, std::string> is_enabled(const LoginEntry& entry) {
  auto folder = TRY(autostart_folder());
  // An entry that cannot be read counts as absent.
  std::ifstream in(entry_file(folder, entry));
  if (!in) return false;
  EntryState state = read_entry(in);
  return state.starts_a_program && !state.switched_off;
}

std::expected<void, std::string> enable(const LoginEntry& entry) {
  auto folder = TRY(autostart_folder());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  // Replaced whole: a crash mid-write must not leave a torn entry the desktop would start from.
  return write_file_atomically(entry_file(folder, entry), entry_text(entry), 0644);
}

std::expected<void, std::string> disable(const LoginEntry& entry) {
  auto folder = TRY(autostart_folder());
  if (::unlink(entry_file(folder, entry).c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace quillet::autostart
