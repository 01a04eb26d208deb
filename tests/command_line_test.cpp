/*
 * Checks informational_answer, which returns the version or help text when the arguments ask for
 * it and nullopt when the program should start normally. It looks only for the exact spellings
 * --version and --help anywhere in the arguments, and the first one found decides.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillet {
namespace {

// The version answer ends in a newline; help is checked only by its first line.
const std::string kVersion = "Quillet 6.0.0\n";
const std::string kHelpStart = "Usage: quillet [--version | --help]\n";

struct Case {
  const char* what;
  std::vector<std::string> arguments;
  std::optional<std::string> answer_start;  // nullopt: the program starts
};

TEST(InformationalAnswer, AnswersVersionAndHelpAndLeavesEverythingElseAlone) {
  const AppConfig config = make_app_config();
  const Case cases[] = {
      {"no arguments", {}, std::nullopt},
      {"--version", {"--version"}, kVersion},
      {"--help", {"--help"}, kHelpStart},
      {"after an argument a relaunch passes on", {"--flag", "a b", "--version"}, kVersion},
      {"the first of the two wins", {"--help", "--version"}, kHelpStart},
      {"only the exact spellings", {"-version", "--versions", "help", "--help=1", "-h"}, std::nullopt},
  };
  for (const auto& [what, arguments, answer_start] : cases) {
    SCOPED_TRACE(what);
    auto answer = informational_answer(arguments, config);
    // A mismatch in presence fails before the text is compared, so a missing answer never reaches
    // the dereference below.
    ASSERT_EQ(answer.has_value(), answer_start.has_value());
    if (answer) {
      EXPECT_TRUE(answer->starts_with(*answer_start)) << *answer;
    }
  }
}

}  // namespace
}  // namespace quillet
