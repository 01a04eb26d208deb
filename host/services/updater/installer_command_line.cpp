/*
 * Builds the argument lists for the NSIS installer and for msiexec from the install mode, the
 * restart choice, the program's own arguments and any extra installer arguments; nothing is
 * started here. msi_arguments escapes each program argument with escape_msi_argument and joins
 * them with join_arguments into a single LAUNCHAPPARGS property.
 */
#include "services/updater/installer_command_line.h"

namespace quillet::updater {

std::vector<std::string> nsis_arguments(InstallMode mode, bool restart, std::span<const std::string> program_arguments,
                                        std::span<const std::string> installer_arguments) {
  std::vector<std::string> arguments;
  // At most one mode switch is added and BasicUi adds none; /UPDATE follows in every mode.
  if (mode == InstallMode::Passive) arguments.push_back("/P");
  if (mode == InstallMode::Quiet) arguments.push_back("/S");
  arguments.push_back("/UPDATE");
  if (restart) {
    // /R is added only for Passive and Quiet, while /ARGS and the program arguments follow in
    // every mode once restart is set; installer_arguments always come last.
    if (mode != InstallMode::BasicUi) arguments.push_back("/R");
    arguments.push_back("/ARGS");
    arguments.insert(arguments.end(), program_arguments.begin(), program_arguments.end());
  }
  arguments.insert(arguments.end(), installer_arguments.begin(), installer_arguments.end());
  return arguments;
}

std::string escape_msi_argument(std::string_view argument) {
  // Worked cases: an empty argument becomes four quotes; "a b" becomes ""a b""; each quote inside
  // becomes four quotes; "-x=a b" keeps its name bare and becomes -x=""a b"". An argument with
  // neither a space nor a quote is returned as it is.
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) escaped += c == '"' ? std::string("\"\"\"\"") : std::string(1, c);
  size_t equals = escaped.find('=');
  if (escaped.starts_with('-') && equals != std::string::npos) {
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> msi_arguments(const std::string& package_path, InstallMode mode, bool restart,
                                       std::span<const std::string> program_arguments,
                                       std::span<const std::string> installer_arguments) {
  std::vector<std::string> arguments{"/i", package_path};
  arguments.push_back(mode == InstallMode::Passive ? "/passive" : mode == InstallMode::Quiet ? "/quiet" : "/qb+");
  arguments.push_back("/promptrestart");
  // Unlike the NSIS list, installer_arguments come before the restart properties here.
  arguments.insert(arguments.end(), installer_arguments.begin(), installer_arguments.end());
  if (restart) {
    arguments.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    for (const std::string& argument : program_arguments) escaped.push_back(escape_msi_argument(argument));
    arguments.push_back("LAUNCHAPPARGS=\"" + join_arguments(escaped) + "\"");
  }
  return arguments;
}

std::string join_arguments(std::span<const std::string> arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) line += (i == 0 ? "" : " ") + arguments[i];
  return line;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
  // With "C:\Windows" this gives C:\Windows\System32\msiexec.exe; without a root only the bare
  // name is returned.
  return system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
}

}  // namespace quillet::updater
