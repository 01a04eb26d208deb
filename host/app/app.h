#pragma once
// Start-up and run loop: assembles the application in its fixed order, creates the application
// context on a thread with an 8 MiB stack, runs the shell's event loop and answers the exit code.
// The caller (main) then returns: the bridge, the services and the shell go in that order. Only a
// relaunch, a hand-over and service calls that do not end within a grace period end the process
// at once (exit_process).
//
// Threads: run() is called once, on the main thread, and owns it until the loop ends. The
// ServiceHost members may be called from any thread; AppControl members on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/permissions.h"
#include "config/config.h"
#include "core/service.h"
#include "shell/shell.h"
#include "app/app_control.h"

namespace quillet {

// The exit code of every fatal start-up error (no display, no context, a service or the setup
// failed); 0 is the only other.
constexpr int kFatalStartupError = 101;

// The process operations a relaunch and a hand-over need; the real one starts processes and
// ends this one, tests record.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Starts the running executable again with the given arguments (the executable path excluded).
  virtual std::expected<void, std::string> start_self(const std::vector<std::string>& arguments) = 0;
  [[noreturn]] virtual void exit(int code) = 0;
};
std::unique_ptr<ProcessControl> make_process_control();

// The application context: what the context factory builds before the application is.
struct AppContext {
  AppConfig config;
  PermissionSet permissions;  // make_permission_set()
};
// The program's own context: the compiled-in configuration and the permission set.
std::expected<AppContext, std::string> make_app_context();
using ContextFactory = std::function<std::expected<AppContext, std::string>()>;

class App;
// The setup hook: builds the tray icon and its menu once the card window exists.
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
// The application's own commands, made once the bridge exists.
using CommandHandlerFactory = std::function<std::unique_ptr<CommandHandler>(App&)>;

struct Registration {
  std::vector<std::unique_ptr<Service>> services;  // in registration order
  SetupHook setup;
  CommandHandlerFactory commands;
};

struct PageSource {
  std::string scheme;
  std::function<shell::PageResponse(const AppConfig&, const std::string& url)> serve;
};

class App final : public ServiceHost, public AppControl {
 public:
  // arguments: the command line without the executable path, passed on at a relaunch.
  App(shell::Shell& shell, ProcessControl& process, PageSource page, std::vector<std::string> arguments);
  ~App() override;

  // Runs the program from assembling to the end of the loop and answers the exit code, once no
  // service call runs any more. Fatal start-up errors write one line to standard error and
  // answer kFatalStartupError.
  int run(Registration registration, const ContextFactory& make_context);

  // ServiceHost
  const AppConfig& config() const override;
  shell::Shell& shell() override { return shell_; }
  ResourceTable& resources() override { return resources_; }
  void run_on_main_thread(const std::function<void()>& task) override;
  void send_to_callback(const Invocation& call, int64_t callback, const Json& payload) override;
  void prepare_handover() override;
  void cancel_handover() override;
  [[noreturn]] void exit_process(int code) override;
  void exit_normally(int code) override;

  // AppControl
  void request_exit(int code) override;
  [[noreturn]] void relaunch() override;

  Bridge& bridge() { return *bridge_; }

 private:
  void on_loop_ready();
  void clean_up();
  // Waits a grace period for the service calls still running and answers code; ends the process
  // with code when they have not ended by then.
  int stop_service_calls(int code);
  int fail(const std::string& message);
  // A fatal error while the loop sets the program up: written out, and the loop ends with
  // kFatalStartupError.
  void stop_setup(const std::string& error);

  shell::Shell& shell_;
  ProcessControl& process_;
  PageSource page_;
  std::vector<std::string> arguments_;
  std::thread::id main_thread_;
  std::optional<AppContext> context_;
  ResourceTable resources_;
  Registration registration_;
  std::unique_ptr<CommandHandler> commands_;
  std::unique_ptr<Bridge> bridge_;
  std::optional<int> fatal_code_;
};

struct ContextFailure {
  bool thread_not_created = false;  // else the factory failed
  std::string message;
};
// Creates the context on a thread whose stack is 8 MiB and waits for it.
std::expected<AppContext, ContextFailure> create_context_on_large_stack(const ContextFactory& make_context);

// Where the page keeps its storage: <XDG data directory>/<identifier>/webview. Without a home
// folder there is no place of the user's own, and a shared one would let others read or plant
// the page's storage: that is an error.
std::expected<std::string, std::string> page_data_directory(const std::string& identifier);

}  // namespace quillet
