/*
 * Tests App's start-up, exit, relaunch and fatal-failure paths against TestingShell, with a
 * ProcessControl that records relaunches and turns exit into an exception. Services log their
 * lifecycle into one shared vector, so whole orderings can be compared. The setup hook creates a
 * tray and then runs the test's own step, which usually posts work to the shell's loop.
 * Parameterised cases check that each fatal failure ends with kFatalStartupError, one line on
 * standard error and no exit notifications. WorkingUpdater runs a command on a worker, to test
 * exits that race with it.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "shell/testing/testing_shell.h"

namespace quillet {
namespace {

using shell::testing::TestingShell;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A service that writes what happens to it into a shared log.
class RecordingService final : public Service {
 public:
  // A non-empty init_error makes initialize fail after logging, so the log shows how far start-up
  // got.
  RecordingService(std::string name, std::vector<std::string>& log, std::string init_error = {})
      : name_(std::move(name)), log_(log), init_error_(std::move(init_error)) {}
  std::string_view name() const override { return name_; }
  RunsOn runs_on() const override {
    // Only window-state runs on the main thread, so the ordering checks cover main-thread and
    // worker services together.
    return name_ == "window-state" ? RunsOn::main_thread() : RunsOn::own_workers(1);
  }
  std::expected<void, std::string> initialize(ServiceHost&) override {
    log_.push_back(name_ + ":initialize");
    if (!init_error_.empty()) return std::unexpected(init_error_);
    return {};
  }
  // Logs entries such as "opener:window main".
  void on_window_created(shell::Window& window) override { log_.push_back(name_ + ":window " + window.label()); }
  void on_exit() override { log_.push_back(name_ + ":exit"); }
  std::optional<CommandResult> invoke(std::string_view, const Invocation&) override { return std::nullopt; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  std::string init_error_;
};

class NoCommands final : public CommandHandler {
 public:
  std::optional<CommandResult> handle(std::string_view, const Invocation&) override { return std::nullopt; }
};

struct ProcessEnded {
  int code;
};

class RecordingProcess final : public ProcessControl {
 public:
  std::vector<std::vector<std::string>> started;
  std::expected<void, std::string> start_self(const std::vector<std::string>& arguments) override {
    started.push_back(arguments);
    return {};
  }
  // Throwing instead of ending keeps the test process alive; [[noreturn]] holds because every call
  // throws, and a test can catch ProcessEnded to read the code.
  [[noreturn]] void exit(int code) override { throw ProcessEnded{code}; }
};

PageSource test_page() {
  // Answers every page request with an empty response.
  return {"quillet", [](const AppConfig&, const std::string&) { return shell::PageResponse{}; }};
}

ContextFactory working_context() { return make_app_context; }

class AppStart : public ::testing::Test {
 protected:
  // The four services in registration order, each recording into log; the setup hook runs
  // `after_setup` once the tray exists.
  Registration registration(std::function<void(App&)> after_setup = {}, std::string failing_service = {},
                            std::string setup_error = {}) {
    Registration parts;
    for (const char* name : {"window-state", "autostart", "opener", "updater"}) {
      // Comparing the const char* name with the std::string compares text, so only the service
      // named by failing_service fails; an empty failing_service matches none.
      parts.services.push_back(std::make_unique<RecordingService>(
          name, log, name == failing_service ? "cannot find the program's path" : ""));
    }
    parts.setup = [this, after_setup, setup_error](App& app) -> std::expected<void, std::string> {
      log.push_back("setup");
      if (!setup_error.empty()) return std::unexpected(setup_error);
      shell::TrayDefinition tray;
      tray.id = "main-tray";
      (void)shell.create_tray(tray);
      if (after_setup) after_setup(app);
      return {};
    };
    parts.commands = [](App&) { return std::make_unique<NoCommands>(); };
    return parts;
  }

  int run(Registration parts, ContextFactory factory = working_context()) {
    // These arguments, the space in "a b" included, are what a relaunch must hand back unchanged.
    App app(shell, process, test_page(), {"--flag", "a b"});
    ::testing::internal::CaptureStderr();
    int code = app.run(std::move(parts), factory);
    // Standard error is captured around run so tests can count its lines.
    errors = ::testing::internal::GetCapturedStderr();
    return code;
  }

  TestingShell shell;
  RecordingProcess process;
  std::vector<std::string> log;
  std::string errors;
};

TEST_F(AppStart, QuitNotifiesServicesInRegistrationOrderThenCleansUp) {
  // The exit is posted, not called, so it happens once the shell's loop is running.
  int code = run(registration([this](App& app) { shell.post([&app] { app.request_exit(0); }); }));
  EXPECT_EQ(code, 0);
  // Expected order: every service initializes, then each sees the main window, then setup runs,
  // and exits come in registration order.
  EXPECT_THAT(log, ElementsAre("window-state:initialize", "autostart:initialize", "opener:initialize",
                               "updater:initialize", "window-state:window main", "autostart:window main",
                               "opener:window main", "updater:window main", "setup", "window-state:exit",
                               "autostart:exit", "opener:exit", "updater:exit"));
  EXPECT_FALSE(shell.has_tray("main-tray"));
  // The main window is still found after the run, only no longer visible.
  EXPECT_FALSE(shell.find_window("main")->visible);
  EXPECT_EQ(errors, "");
}

TEST_F(AppStart, ClosingTheLastWindowEndsWithZeroAndRemovesTheTray) {
  // Closing the one window, with no exit request, must end the run with code 0 and the same
  // clean-up.
  int code = run(registration([this](App&) { shell.post([this] { (void)shell.find_window("main")->close(); }); }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log.back(), "updater:exit");
  EXPECT_FALSE(shell.has_tray("main-tray"));
}

TEST_F(AppStart, TheCardWindowComesFromTheConfigurationAndLoadsThePage) {
  run(registration([this](App& app) { shell.post([&app] { app.request_exit(0); }); }));
  ASSERT_EQ(shell.contents.size(), 1u);
  EXPECT_EQ(shell.contents[0].scheme, "quillet");
  // The data directory contains the application's identifier as a folder of its own.
  EXPECT_THAT(shell.contents[0].data_directory, HasSubstr("/com.corvane.quillet/"));
  EXPECT_THAT(shell.operations, ::testing::Contains("create_window:main"));
}

struct FatalCase {
  const char* name;
  std::string failing_service;
  std::string setup_error;
  bool context_fails;
  bool window_fails;
  const char* message;
  bool window_created;
  // Defaults to false, so only the case that sets it clears the variables.
  bool no_home = false;  // neither HOME nor XDG_DATA_HOME is set
};

class AppFatal : public AppStart, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(AppFatal, EndsWith101AndOneLineOnStandardError) {
  const auto& c = GetParam();
  if (c.window_fails) shell.failures["create_window"] = "no display";
  ContextFactory factory = working_context();
  if (c.context_fails) factory = []() -> std::expected<AppContext, std::string> { return std::unexpected("bad version"); };
  std::vector<std::pair<const char*, std::string>> unset;
  // Values are saved only for set variables and restored after run, so later tests see HOME again;
  // a variable that was unset stays unset.
  for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
    if (const char* value = std::getenv(name); c.no_home && value) unset.emplace_back(name, value);
    if (c.no_home) ::unsetenv(name);
  }
  int code = run(registration({}, c.failing_service, c.setup_error), factory);
  for (const auto& [name, value] : unset) ::setenv(name, value.c_str(), 1);
  EXPECT_EQ(code, kFatalStartupError);
  EXPECT_THAT(errors, HasSubstr(c.message));
  // Exactly one newline: the failure is reported as a single line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  // In the cases here, only a failing setup hook comes after the main window exists; the others
  // fail before it is made.
  EXPECT_EQ(shell.find_window("main") != nullptr, c.window_created);
  // No service gets on_exit on a fatal start-up path.
  EXPECT_THAT(log, ::testing::Not(::testing::Contains(HasSubstr(":exit"))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppFatal,
    ::testing::Values(
        FatalCase{"context", "", "", true, false, "the generated application context failed during creation", false},
        FatalCase{"service", "autostart", "", false, false, "error while running the application: cannot find", false},
        FatalCase{"window", "", "", false, true, "the application setup failed: no display", false},
        FatalCase{"setup", "", "tray refused", false, false, "the application setup failed: tray refused", true},
        FatalCase{"no_home", "", "", false, false, "the application setup failed: no home folder is known", false,
                  true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(AppStart, RelaunchStartsTheSameArgumentsWithoutTheExitNotification) {
  std::optional<int> ended;
  run(registration([this, &ended](App& app) {
    shell.post([&app, &ended] {
      try {
        // The recording exit throws ProcessEnded, so ended holds the relaunch's exit code; the
        // second posted task then asks for the ordinary exit.
        app.relaunch();
      } catch (const ProcessEnded& end) {
        ended = end.code;
      }
    });
    shell.post([&app] { app.request_exit(0); });
  }));
  ASSERT_EQ(ended, 0);
  ASSERT_EQ(process.started.size(), 1u);
  EXPECT_THAT(process.started[0], ElementsAre("--flag", "a b"));
  // The exit notification only comes from the ordinary exit the test asks for afterwards.
  auto relaunch_cleanup = std::find(shell.operations.begin(), shell.operations.end(), "remove_tray:main-tray");
  auto exit_request = std::find(shell.operations.begin(), shell.operations.end(), "request_exit:0");
  // find returns the first occurrence, so this checks that the relaunch removed the tray before
  // the shell saw request_exit:0.
  EXPECT_LT(relaunch_cleanup, exit_request);
}

// An updater whose command, on its worker, does what the test gives it.
class WorkingUpdater final : public Service {
 public:
  // All three flags live under mutex_, and changed_ wakes the waits whenever one turns true.
  explicit WorkingUpdater(std::function<void(ServiceHost&)> work) : work_(std::move(work)) {}
  std::string_view name() const override { return "updater"; }
  RunsOn runs_on() const override { return RunsOn::own_workers(1); }
  std::expected<void, std::string> initialize(ServiceHost& host) override {
    host_ = &host;
    return {};
  }
  void on_exit() override {
    std::lock_guard lock(mutex_);
    exited_ = true;
    changed_.notify_all();
  }
  std::optional<CommandResult> invoke(std::string_view, const Invocation&) override {
    {
      std::lock_guard lock(mutex_);
      started_ = true;
      changed_.notify_all();
    }
    work_(*host_);
    // returned_ turns true only after work has come back.
    std::lock_guard lock(mutex_);
    returned_ = true;
    return Json(nullptr);
  }
  void wait_for_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return exited_; });
  }
  void wait_for_start() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  bool returned() {
    std::lock_guard lock(mutex_);
    return returned_;
  }

 private:
  std::function<void(ServiceHost&)> work_;
  // Set in initialize and used by invoke, so a command must come after initialization.
  ServiceHost* host_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool exited_ = false;
  bool returned_ = false;
};

class AppServiceCalls : public AppStart {
 protected:
  // Runs the program with updater as its one service; the page calls it once the tray exists.
  int run_with(WorkingUpdater& updater, std::function<void(App&)> after_call = {}) {
    Registration parts = registration([&, after_call](App& app) {
      // Delivers a page message calling the updater's check command with id 1, as if the page had
      // sent it.
      app.bridge().on_page_message(*shell.find_window("main"), true, R"({"id": 1, "cmd": "plugin:updater|check"})");
      if (after_call) after_call(app);
    });
    // Replaces the four recording services with the borrowed updater alone.
    parts.services.clear();
    parts.services.push_back(std::make_unique<ServiceOf>(updater));
    return run(std::move(parts));
  }
  // Lends the test's service to the registration, which owns what it holds.
  struct ServiceOf final : Service {
    // Holds a reference only, so the test's updater outlives run and can still be inspected; every
    // call is forwarded unchanged.
    explicit ServiceOf(Service& service) : service(service) {}
    std::string_view name() const override { return service.name(); }
    RunsOn runs_on() const override { return service.runs_on(); }
    std::expected<void, std::string> initialize(ServiceHost& host) override { return service.initialize(host); }
    void on_exit() override { service.on_exit(); }
    std::optional<CommandResult> invoke(std::string_view command, const Invocation& call) override {
      return service.invoke(command, call);
    }
    Service& service;
  };
};

TEST_F(AppServiceCalls, AnExitAskedByACommandEndsTheLoopAndTheCommand) {
  WorkingUpdater updater([](ServiceHost& host) { host.exit_normally(0); });
  // The hook turns the loop until the command has returned, so the exit it asked for is met with
  // the command already finished.
  EXPECT_EQ(run_with(updater, [&](App&) { shell.pump_until([&] { return updater.returned(); }); }), 0);
  EXPECT_TRUE(updater.returned());
  EXPECT_FALSE(shell.has_tray("main-tray")) << "the ordinary clean-up ran";
}

TEST_F(AppServiceCalls, ACommandThatWaitsForTheMainThreadAfterTheLoopEndedIsLetGo) {
  bool ran_late = false;
  WorkingUpdater* self = nullptr;
  WorkingUpdater updater([&](ServiceHost& host) {
    self->wait_for_exit();  // the loop is over, and run() is about to wait for this call
    // A task posted after the loop's end must not run, and this call must still return so that
    // run() is not left waiting for the command.
    host.run_on_main_thread([&] { ran_late = true; });
  });
  self = &updater;
  EXPECT_EQ(run_with(updater,
                     [&](App& app) {
                       // Waiting for the start ensures the command is on its worker before the
                       // exit is requested.
                       updater.wait_for_start();
                       app.request_exit(0);
                     }),
            0);
  EXPECT_TRUE(updater.returned());
  EXPECT_FALSE(ran_late) << "a task posted after the loop's end ran";
}

TEST(ContextThread, RunsTheFactoryOnAnEightMegabyteStack) {
  size_t stack_size = 0;
  auto context = create_context_on_large_stack([&]() -> std::expected<AppContext, std::string> {
    pthread_attr_t attributes;
    // pthread_getattr_np reports the attributes of the calling thread, here the one
    // create_context_on_large_stack runs the factory on.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    return AppContext{};
  });
  ASSERT_TRUE(context);
  // At least 8 MiB, i.e. 8 × 1024 × 1024 = 8388608 bytes.
  EXPECT_GE(stack_size, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace quillet
