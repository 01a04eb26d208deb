#pragma once
// The contract between the application and its system services (placement store, launch at login,
// URL opener, updates). A service is registered once at start-up; the bridge routes every
// "plugin:<name>|<command>" call that the permission set allows to the service of that name.
//
// Threads: initialize(), on_window_created(), on_window_event() and on_exit() run on the main
// thread. invoke() runs where the service's runs_on() says: on the main thread, directly, for a
// service whose commands work on windows; or on worker threads of the service's own, for one
// whose commands wait (on files, the session bus, a server), so that they never hold up the
// loop or another service. A worker's invoke() reaches windows only through
// ServiceHost::run_on_main_thread().

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/invocation.h"
#include "shell/shell.h"

namespace quillet {

struct AppConfig;
class ResourceTable;

// Where a service's invoke() runs.
struct RunsOn {
  size_t workers = 0;  // threads of the service's own, started as calls need them; 0: the main thread

  static constexpr RunsOn main_thread() { return {0}; }
  static constexpr RunsOn own_workers(size_t count) { return {count}; }
  bool operator==(const RunsOn&) const = default;
};

// What the application offers its services. Every member may be called from any thread unless
// its comment says otherwise.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  virtual const AppConfig& config() const = 0;
  // Main thread only: the platform shell (windows, tray, monitors).
  virtual shell::Shell& shell() = 0;
  // The page's resource table (images, update records), shared with the bridge.
  virtual ResourceTable& resources() = 0;
  // Runs task on the main thread and waits for it; runs it at once when called there. Once the
  // main loop has ended the task is dropped and the call returns without running it.
  virtual void run_on_main_thread(const std::function<void()>& task) = 0;
  // Delivers payload to a callback number (a channel such as the updater's onEvent) of the page
  // that made call; dropped once that page has been replaced by a new document.
  virtual void send_to_callback(const Invocation& call, int64_t callback, const Json& payload) = 0;
  // The clean-up that precedes handing the process over (tray icon removed, windows hidden),
  // without the services' exit notification. Runs on the main thread and waits.
  virtual void prepare_handover() = 0;
  // Undoes prepare_handover() when the hand-over failed: the tray icon and the card come back.
  virtual void cancel_handover() = 0;
  // Ends the process at once with the code; nothing else runs.
  [[noreturn]] virtual void exit_process(int code) = 0;
  // Ends the run loop as "Quit" does (the services' exit notification, then the clean-up), and
  // then the process with the code. Worker threads only; returns at once, and the caller's
  // command should then end: its answer goes nowhere.
  virtual void exit_normally(int code) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // The module name on the bridge: "window-state", "autostart", "opener", "updater".
  virtual std::string_view name() const = 0;
  // Where invoke() runs.
  virtual RunsOn runs_on() const = 0;
  // Main thread, while the application is built; an error stops start-up (exit code 101).
  virtual std::expected<void, std::string> initialize(ServiceHost&) { return {}; }
  // Main thread, right after a configured window has been created, before it is shown.
  virtual void on_window_created(shell::Window&) {}
  // Main thread, for every notification of every window.
  virtual void on_window_event(shell::Window&, const shell::WindowEvent&) {}
  // Main thread, when the application exits normally (in registration order).
  virtual void on_exit() {}
  // Where runs_on() says. The command name is without the "plugin:<name>|" prefix. Answers
  // nullopt when the service has no such command (the bridge then reports it as not found).
  virtual std::optional<CommandResult> invoke(std::string_view command, const Invocation& call) = 0;
};

}  // namespace quillet
