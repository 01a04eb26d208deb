/*
 * Checks the permission set the bridge builds for the card page and the window-label patterns its
 * grants use. Every command in card_page_commands must be allowed only for the window labelled
 * main and only from its own top document. The number of commands per plugin module must match a
 * fixed table, and commands outside the grant are refused. A denial outweighs a grant for the same
 * command. WindowPattern compiles glob patterns with * and ?, matches whole labels
 * case-sensitively, and rejects empty text or any other disallowed character with an exact
 * message.
 */
#include <gtest/gtest.h>

#include <map>

#include "bridge/permissions.h"

namespace quillet {
namespace {

TEST(PermissionSet, GrantsTheCardPageItsCommandsByModule) {
  auto permissions = make_permission_set();
  ASSERT_TRUE(permissions) << permissions.error();
  const std::map<std::string, size_t> expected_per_module = {
      {"app", 8},    {"autostart", 3}, {"event", 4},    {"image", 5},   {"menu", 22},
      {"opener", 2}, {"path", 8},      {"resources", 1}, {"tray", 12},  {"updater", 4},
      {"webview", 4}, {"window-state", 3}, {"window", 39}};
  std::map<std::string, size_t> per_module;
  const std::vector<std::string> commands = card_page_commands();
  for (const std::string& command : commands) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    // The module is the text between the 7-character "plugin:" prefix and the '|': for
    // "plugin:window|hide", find gives 13, and substr(7, 13 - 7) yields "window".
    per_module[command.substr(7, command.find('|') - 7)]++;
    // The third argument says whether the call comes from the page's own document. The grant needs
    // both that and the label main, so either one alone fails.
    EXPECT_TRUE(permissions->allows(command, "main", true)) << command;
    EXPECT_FALSE(permissions->allows(command, "main", false)) << command << " from a foreign document";
    EXPECT_FALSE(permissions->allows(command, "settings", true)) << command << " from another window";
  }
  // 115 is the sum of the table: 8+3+4+5+22+2+8+1+12+4+4+3+39.
  EXPECT_EQ(commands.size(), 115u);
  EXPECT_EQ(per_module, expected_per_module);
}

TEST(PermissionSet, RefusesWhatIsNotGranted) {
  auto permissions = make_permission_set();
  ASSERT_TRUE(permissions);
  // Lookups are exact. A trailing space, an empty command after the '|', a bare prefix, a name
  // without the prefix and the empty string are all refused, as are the window commands left out
  // of the grant.
  for (const char* command :
       {"plugin:window|show", "plugin:window|set_title", "plugin:window|set_decorations",
        "plugin:window|set_always_on_top", "plugin:window|set_fullscreen", "plugin:opener|open_path",
        "plugin:updater|check ", "plugin:window|", "plugin:", "set_tray_icon", ""}) {
    EXPECT_FALSE(permissions->allows(command, "main", true)) << command;
  }
  // Other commands of the same modules pass, so the refusals above turn on the full command name
  // rather than on its module.
  for (const char* command : {"plugin:window|set_size", "plugin:updater|download_and_install",
                              "plugin:window-state|save_window_state", "plugin:app|shell_version"}) {
    EXPECT_TRUE(permissions->allows(command, "main", true)) << command;
  }
}

TEST(PermissionSet, LetsADenialWinOverAGrant) {
  // The grant covers hide for every label through *, and the denial covers main alone. So main is
  // refused while any other label still passes.
  const PermissionSet permissions({{"plugin:window|hide", *WindowPattern::compile("*")}},
                                  {{"plugin:window|hide", *WindowPattern::compile("main")}});
  EXPECT_FALSE(permissions.allows("plugin:window|hide", "main", true));
  EXPECT_TRUE(permissions.allows("plugin:window|hide", "other", true));
}

TEST(WindowPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // * matches any run of characters, including none, and ? matches exactly one. Matching covers
  // the whole label, so "*a*b" fails on "xxaxxbx" because the label must end in b. "a*b*c" must
  // look past the first b to match "abbbcbc".
  const Case cases[] = {
      {"main", "main", true},    {"main", "Main", false},     {"main", "main2", false}, {"main", "mai", false},
      {"main", "", false},       {"main-*", "main-2", true},  {"main-*", "main-", true}, {"main-*", "main", false},
      {"m?in", "moin", true},    {"m?in", "min", false},      {"*", "", true},          {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbx", false}, {"a*b*c", "abbbcbc", true},
  };
  for (const Case& c : cases) {
    auto pattern = WindowPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

TEST(WindowPattern, RefusesPatternsThatCannotNameALabel) {
  // Each message quotes the pattern in backticks and names the offending character. An empty
  // pattern gets its own message.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid window pattern: it is empty"},
      {"main window", "invalid window pattern `main window`: ` ` is not allowed"},
      {"main[12]", "invalid window pattern `main[12]`: `[` is not allowed"},
  };
  for (const auto& [text, error] : cases) {
    auto pattern = WindowPattern::compile(text);
    ASSERT_FALSE(pattern) << text;
    EXPECT_EQ(pattern.error(), error);
  }
}

}  // namespace
}  // namespace quillet
