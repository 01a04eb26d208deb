// The Windows installers' command lines for a staged update.
#include "services/updater/installer_command_line.h"

#include <gtest/gtest.h>

namespace quillet::updater {
namespace {

// nsis and msi hold the expected command lines after join_arguments, one for each installer kind.
struct CommandLineCase {
  const char* name;
  InstallMode mode;
  bool restart;
  std::vector<std::string> program_arguments;
  std::vector<std::string> installer_arguments;
  std::string nsis;
  std::string msi;
};

// Passive maps to /P and /passive, Quiet to /S and /quiet, and BasicUi to no NSIS flag and /qb+.
// With restart false, /R, /ARGS, AUTOLAUNCHAPP and LAUNCHAPPARGS are all left out, and the
// program's arguments are dropped as well.
TEST(InstallerCommandLine, FollowsTheInstallersConventions) {
  const std::string package = "C:\\Temp\\Quillet-6.1.0-updater-k3T9xQ\\Quillet-6.1.0-installer.msi";
  const CommandLineCase cases[] = {
      {"passive, no arguments", InstallMode::Passive, true, {}, {}, "/P /UPDATE /R /ARGS",
       "/i " + package + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {"passive, --flag and a b", InstallMode::Passive, true, {"--flag", "a b"}, {}, "/P /UPDATE /R /ARGS --flag a b",
       "/i " + package + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--flag \"\"a b\"\"\""},
      {"no restart", InstallMode::Passive, false, {"--flag"}, {}, "/P /UPDATE", "/i " + package + " /passive /promptrestart"},
      {"quiet", InstallMode::Quiet, true, {}, {"/D=x"}, "/S /UPDATE /R /ARGS /D=x",
       "/i " + package + " /quiet /promptrestart /D=x AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {"basic UI", InstallMode::BasicUi, true, {"x"}, {}, "/UPDATE /ARGS x",
       "/i " + package + " /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"x\""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(join_arguments(nsis_arguments(test.mode, test.restart, test.program_arguments, test.installer_arguments)),
              test.nsis)
        << test.name;
    EXPECT_EQ(join_arguments(msi_arguments(package, test.mode, test.restart, test.program_arguments, test.installer_arguments)),
              test.msi)
        << test.name;
  }
}

// Quoting is doubled because LAUNCHAPPARGS already sits in quotes. A value that is empty, has
// spaces or has quotes is wrapped in "", and each quote inside it becomes """". Only a dash-led
// name=value has just its value wrapped, as in --name=""a b"". The "a=b c" case, with no dash, is
// wrapped whole.
TEST(InstallerCommandLine, EscapesArgumentsForTheMsiProperty) {
  const std::pair<std::string, std::string> cases[] = {
      {"--flag", "--flag"},
      {"plain", "plain"},
      {"", "\"\"\"\""},
      {"a b", "\"\"a b\"\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
      {"--name=a b", "--name=\"\"a b\"\""},
      {"--name=a=b c", "--name=\"\"a=b c\"\""},
      {"-x=\"q\"", "-x=\"\"\"\"\"\"q\"\"\"\"\"\""},
      {"a=b c", "\"\"a=b c\"\""},
  };
  for (const auto& [argument, escaped] : cases) EXPECT_EQ(escape_msi_argument(argument), escaped) << argument;
}

// With a known system root, msiexec is looked for under System32; without one, the bare file name
// is returned.
TEST(InstallerCommandLine, FindsMsiexecUnderTheSystemRoot) {
  EXPECT_EQ(msiexec_path("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
}

}  // namespace
}  // namespace quillet::updater
