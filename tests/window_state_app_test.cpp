// The placement store inside the application core: an ordinary exit writes the file, a relaunch
// ends the process without the exit notification and so leaves the file as it was.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "services/window_state/window_state.h"
#include "shell/testing/testing_shell.h"
#include "app/app.h"

namespace quillet::window_state {
namespace {

using shell::testing::TestingShell;

struct ProcessEnded {
  int code;
};

class StayingProcess final : public ProcessControl {
 public:
  std::expected<void, std::string> start_self(const std::vector<std::string>&) override { return {}; }
  [[noreturn]] void exit(int code) override { throw ProcessEnded{code}; }
};

class NoCommands final : public CommandHandler {
 public:
  std::optional<CommandResult> handle(std::string_view, const Invocation&) override { return std::nullopt; }
};

class PlacementInTheApp : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    config_home_ = pattern;
    ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    file_ = config_home_ / "com.corvane.quillet" / ".window-state.json";
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_) << serialize_placement_file({{"main", kMovedCard}});
  }
  void TearDown() override {
    std::filesystem::remove_all(config_home_);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // Runs the application with the placement store; once the tray exists, the card is moved to
  // (10, 20) and then `ending` runs on the main thread.
  int run(std::function<void(App&)> ending) {
    App app(shell_, process_, {"quillet", [](const AppConfig&, const std::string&) { return shell::PageResponse{}; }},
            {});
    Registration parts;
    parts.services.push_back(std::make_unique<WindowStateService>());
    parts.setup = [this, ending](App& running) -> std::expected<void, std::string> {
      shell_.find_window("main")->user_moves_to({10, 20});
      shell_.post([&running, ending] { ending(running); });
      return {};
    };
    parts.commands = [](App&) { return std::make_unique<NoCommands>(); };
    return app.run(std::move(parts), make_app_context);
  }

  PlacementCache saved_records() const {
    std::ifstream in(file_);
    return parse_placement_file(std::string(std::istreambuf_iterator<char>(in), {})).value_or(PlacementCache{});
  }

  static constexpr PlacementRecord kMovedCard{350, 275, 900, 600, 880, 590, false, true, false, false};
  std::filesystem::path config_home_;
  std::filesystem::path file_;
  TestingShell shell_;
  StayingProcess process_;
};

TEST_F(PlacementInTheApp, QuitWritesTheNewPlace) {
  EXPECT_EQ(run([](App& app) { app.request_exit(0); }), 0);
  EXPECT_EQ(saved_records().at("main").x, 10);
  EXPECT_EQ(saved_records().at("main").y, 20);
}

TEST_F(PlacementInTheApp, ARelaunchLeavesTheFileAsTheLastExitWroteIt) {
  std::optional<PlacementCache> after_relaunch;
  run([&](App& app) {
    try {
      app.relaunch();
    } catch (const ProcessEnded&) {
      after_relaunch = saved_records();  // the process would be gone here
    }
    app.request_exit(0);  // only to end the test's loop
  });
  ASSERT_TRUE(after_relaunch.has_value());
  EXPECT_EQ(*after_relaunch, (PlacementCache{{"main", kMovedCard}}));
}

}  // namespace
}  // namespace quillet::window_state
