// Starting another program by its path, with its arguments exactly as given.
#include "system/spawn.h"

#include "system/environment.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory of its own, removed with everything in it afterwards.
class Spawn : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillet-spawn-XXXXXX").string();
    // mkdtemp rewrites the trailing X characters of the buffer in place, so folder_ is read from
    // pattern only after the call succeeds.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(Spawn, PassesEachArgumentAsItIsWithoutAShell) {
  const fs::path written = folder_ / "arguments";
  // $0 is the first argument after the -c script, here the output path. The script writes to a
  // .part file and then renames it, so the file appears only once complete. The arguments with a
  // space, a quote, $HOME and * must come back literally, which shows no shell reparsed them.
  const std::vector<std::string> arguments{"-c", "printf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0\"",
                                           written.string(), "a b", "it's $HOME", "*"};
  ASSERT_TRUE(start_program("/bin/sh", arguments).has_value());
  // start_program does not wait for the child, so this polls up to 200 times at 25 ms, about five
  // seconds.
  for (int i = 0; i < 200 && !fs::exists(written); ++i) ::usleep(25 * 1000);
  std::ifstream in(written);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a b\nit's $HOME\n*\n");
}

TEST_F(Spawn, GivesTheProgramTheUsersEnvironmentWithoutThisProgramsSwitches) {
  ::unsetenv("QUILLET_TEST_SWITCH");
  const EnvironmentSwitch switches[] = {{"QUILLET_TEST_SWITCH", "1"}};
  // The switch is set in this process, as the last check confirms, yet the child must not see it.
  // The user's own variable must still reach the child.
  set_program_switches(switches);
  ::setenv("QUILLET_TEST_USERS", "kept", 1);
  const fs::path written = folder_ / "environment";
  const std::vector<std::string> arguments{
      "-c", "printf '%s,%s\\n' \"${QUILLET_TEST_SWITCH-unset}\" \"$QUILLET_TEST_USERS\" > \"$0.part\" && mv \"$0.part\" \"$0\"",
      written.string()};
  ASSERT_TRUE(start_program("/bin/sh", arguments).has_value());
  for (int i = 0; i < 200 && !fs::exists(written); ++i) ::usleep(25 * 1000);
  std::ifstream in(written);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "unset,kept\n");
  EXPECT_STREQ(std::getenv("QUILLET_TEST_SWITCH"), "1");
}

// Errors read as the system message plus its number: 2 for a missing file, 13 for a file without
// execute permission.
TEST_F(Spawn, ReportsAProgramThatCannotStartAsTheSystemSaysIt) {
  const fs::path not_executable = folder_ / "notes.txt";
  std::ofstream(not_executable) << "not a program";
  const std::pair<fs::path, std::string> cases[] = {
      {folder_ / "absent", "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
  };
  for (const auto& [program, error] : cases) {
    auto started = start_program(program, {});
    ASSERT_FALSE(started.has_value()) << program;
    EXPECT_EQ(started.error(), error) << program;
  }
}

}  // namespace
}  // namespace quillet
