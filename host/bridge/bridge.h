#pragma once
// The host bridge: takes the page's calls off the transport, decides them against the permission
// set, runs them and sends the answers back; delivers host events to the page's listeners.
//
// Threads: the bridge is made and destroyed on the main thread; on_page_message() runs there.
// Application commands run there too, at once, and so do the commands of a service that runs on
// the main thread (Service::runs_on); window commands run there once the window manager has carried
// out the window's earlier requests (shell::Window::when_settled); those of a service with workers
// run on threads of that service's own, and their answers are posted back to the main thread. A
// service whose calls wait long therefore never delays another's. emit() and send_to_callback() may
// be called from any thread. stop_service_calls() and destroying the bridge drop the service calls
// still waiting for a worker and wait for those already running.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/permissions.h"
#include "core/resources.h"
#include "config/config.h"
#include "core/service.h"
#include "shell/shell.h"

namespace quillet {

// The application's own commands (no "plugin:" prefix). Main thread.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // nullopt when the command is not one of the application's.
  virtual std::optional<CommandResult> handle(std::string_view command, const Invocation& call) = 0;
};

class Bridge {
 public:
  // services are in registration order and outlive the bridge. permissions decide the module
  // commands; the application's own commands (app_commands) are not in the table, but are taken,
  // like every command, only from a page of the page origin.
  Bridge(shell::Shell& shell, const AppConfig& config, PermissionSet permissions, ResourceTable& resources,
         std::vector<Service*> services, CommandHandler& app_commands);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The scripts placed into every page at document start, in order.
  static std::vector<std::string> init_scripts();

  // A call the page posted. Its answer goes back through reply when there is one (once, whenever
  // the call ends), else through the page's window.__quilletReceive. A call under the id of one of
  // the same window still waiting for its answer is refused with an error.
  void on_page_message(shell::Window& window, bool from_page_origin, const std::string& text,
                       shell::PageReply reply = {});
  // A new document of the page replaced the window's earlier one: its listeners go, and answers
  // still owed to the earlier document are dropped (their replies carry nothing), so none
  // settles a call of the new one.
  void on_page_loaded(shell::Window& window);
  // Emits a host event to every listener of every page.
  void emit(const std::string& event, const Json& payload);
  // Delivers payload to a callback number of the window's document page_load (Invocation's);
  // dropped once a new document has replaced it.
  void send_to_callback(const std::string& window_label, uint64_t page_load, int64_t callback, const Json& payload);
  // Drops the service calls not yet started and waits for the running ones until the deadline;
  // true when none runs any more. Main thread, once the main loop has ended.
  bool stop_service_calls(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillet
