// The user's folders from the environment, by the XDG base-directory rules.
#include "system/user_folders.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Sets or clears the four variables for the life of the object, and puts the old values back.
class Environment {
 public:
  // Each set() call saves the variable's earlier value before changing it. A nullopt argument
  // unsets the variable instead of setting it to the empty string, which lets the table tell an
  // absent variable from an empty one.
  Environment(std::optional<std::string> home, std::optional<std::string> config, std::optional<std::string> data,
              std::optional<std::string> runtime) {
    set("HOME", home);
    set("XDG_CONFIG_HOME", config);
    set("XDG_DATA_HOME", data);
    set("XDG_RUNTIME_DIR", runtime);
  }
  ~Environment() {
    // Puts every saved value back, and unsets again any variable that was absent before, so one
    // case's environment never leaks into the next case or test.
    for (const auto& [name, value] : saved_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }

 private:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // The text from getenv is copied into a string at once, because the setenv call below may
    // overwrite the storage it points to.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // Names are kept as const char*; every name passed in is a string literal, which lives for the
  // whole program.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::string answer(const std::expected<std::filesystem::path, std::string>& folder) {
  // Folds a folder and an error into one string, with errors prefixed "error: ", so each case can
  // expect either outcome in a single comparison.
  return folder ? folder->string() : "error: " + folder.error();
}

TEST(UserFolders, FollowTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> home, config, data, runtime;
    std::string config_folder, data_folder;
    std::optional<std::string> runtime_folder;
  };
  // Shared start of both folder errors; each case appends the folder kind and the variables that
  // were missing.
  const std::string no_home = "error: no home folder is known to keep the ";
  // Fields in order: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, then the expected
  // configuration, data and runtime folders. Empty and relative values count as unset.
  // Configuration and data then fall back to HOME/.config and HOME/.local/share, while the runtime
  // folder has no fallback and becomes nullopt.
  const Case cases[] = {
      {"variables set", "/home/ann", "/cfg", "/dat", "/run/user/1000", "/cfg", "/dat", "/run/user/1000"},
      {"only a home", "/home/ann", std::nullopt, std::nullopt, std::nullopt, "/home/ann/.config",
       "/home/ann/.local/share", std::nullopt},
      {"empty variables", "/home/ann", "", "", "", "/home/ann/.config", "/home/ann/.local/share", std::nullopt},
      {"relative variables are ignored", "/home/ann", "cfg", "./dat", "run", "/home/ann/.config",
       "/home/ann/.local/share", std::nullopt},
      {"variables without a home", std::nullopt, "/cfg", "/dat", std::nullopt, "/cfg", "/dat", std::nullopt},
      {"no home", std::nullopt, std::nullopt, std::nullopt, "/run/user/1000",
       no_home + "configuration folder in: neither XDG_CONFIG_HOME nor HOME is set",
       no_home + "data folder in: neither XDG_DATA_HOME nor HOME is set", "/run/user/1000"},
      {"a relative home is no home", "home/ann", std::nullopt, std::nullopt, std::nullopt,
       no_home + "configuration folder in: neither XDG_CONFIG_HOME nor HOME is set",
       no_home + "data folder in: neither XDG_DATA_HOME nor HOME is set", std::nullopt},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so each case starts from exactly its own four variables and the
    // process's earlier values return when the iteration ends.
    Environment environment(c.home, c.config, c.data, c.runtime);
    EXPECT_EQ(answer(user_config_folder()), c.config_folder) << c.name;
    EXPECT_EQ(answer(user_data_folder()), c.data_folder) << c.name;
    EXPECT_EQ(user_runtime_folder(), c.runtime_folder) << c.name;
  }
}

}  // namespace
}  // namespace quillet
