// The program's own switches: set for this process, kept out of what it starts, the user's own
// values kept.
#include "system/environment.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Environment, SwitchesApplyHereAndTheUserEnvironmentKeepsTheUsersOwnValues) {
  ::unsetenv("QUILLET_TEST_UNSET");
  ::setenv("QUILLET_TEST_EMPTY", "", 1);
  ::setenv("QUILLET_TEST_USERS", "mine", 1);
  const EnvironmentSwitch switches[] = {
      {"QUILLET_TEST_UNSET", "card"}, {"QUILLET_TEST_EMPTY", "card"}, {"QUILLET_TEST_USERS", "card"}};
  set_program_switches(switches);

  const struct {
    const char* name;
    const char* here;                     // in this process
    std::optional<std::string> started;  // in the user environment
  } cases[] = {
      {"QUILLET_TEST_UNSET", "card", std::nullopt},
      {"QUILLET_TEST_EMPTY", "card", ""},
      {"QUILLET_TEST_USERS", "mine", "mine"},
  };
  const std::vector<std::string> user = user_environment();
  for (const auto& entry : cases) {
    EXPECT_STREQ(std::getenv(entry.name), entry.here) << entry.name;
    std::vector<std::string> found;
    for (const std::string& variable : user) {
      if (variable.starts_with(std::string(entry.name) + "=")) found.push_back(variable.substr(variable.find('=') + 1));
    }
    EXPECT_EQ(found, entry.started ? std::vector<std::string>{*entry.started} : std::vector<std::string>{}) << entry.name;
  }
  EXPECT_EQ(program_switches().size(), 2u);
  EXPECT_NE(std::ranges::find(user, "PATH=" + std::string(std::getenv("PATH"))), user.end());
}

}  // namespace
}  // namespace quillet
