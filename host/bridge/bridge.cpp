#include "bridge/bridge.h"

#include <map>
#include <thread>

#include "bridge/decoders.h"
#include "core/arguments.h"
#include "bridge/builtin_commands.h"
#include "bridge/events.h"
#include "bridge/message.h"
#include "bridge/worker_pool.h"
#include "core/try.h"

namespace quillet {
namespace {

constexpr std::string_view kModulePrefix = "plugin:";

// "plugin:window|set_size" -> {"window", "set_size"}; only called for allowed identifiers.
std::pair<std::string_view, std::string_view> split_module_command(std::string_view identifier) {
  identifier.remove_prefix(kModulePrefix.size());
  const size_t bar = identifier.find('|');
  return {identifier.substr(0, bar), identifier.substr(bar + 1)};
}

std::string json_text(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string receive_script(const Json& message) { return "window.__quilletReceive(" + json_text(message) + ")"; }

Json answer_message(int64_t id, const CommandResult& result) {
  if (result) return {{"id", id}, {"ok", true}, {"value", *result}};
  return {{"id", id}, {"ok", false}, {"error", result.error()}};
}

CommandResult not_found(std::string_view identifier) {
  return std::unexpected("Command " + std::string(identifier) + " not found");
}

CommandResult not_allowed(std::string_view identifier) {
  return std::unexpected("Command " + std::string(identifier) + " not allowed by ACL");
}

CommandResult already_pending(int64_t id) {
  return std::unexpected("A call with id " + std::to_string(id) + " is still waiting for its answer");
}

CommandResult invoke_service(Service& service, std::string_view command, const Invocation& call,
                             std::string_view identifier) {
  try {
    auto result = service.invoke(command, call);
    return result ? std::move(*result) : not_found(identifier);
  } catch (const std::exception& error) {
    return std::unexpected(error.what());
  }
}

}  // namespace

struct Bridge::State {
  State(shell::Shell& shell_, const AppConfig& config_, PermissionSet permissions_, ResourceTable& resources_,
        std::vector<Service*> services_, CommandHandler& app_commands_)
      : shell(shell_),
        config(config_),
        permissions(std::move(permissions_)),
        resources(resources_),
        services(std::move(services_)),
        app_commands(app_commands_) {}

  shell::Shell& shell;
  const AppConfig& config;
  PermissionSet permissions;
  ResourceTable& resources;
  std::vector<Service*> services;
  CommandHandler& app_commands;
  std::thread::id main_thread = std::this_thread::get_id();
  EventListeners listeners;
  // How many documents each window has loaded; an answer or a callback goes only to the
  // document that made the call.
  std::map<std::string, uint64_t, std::less<>> page_loads;
  // The calls still owed an answer, by window label and call id, with their ways back (empty
  // for a call whose answer goes as a script).
  std::map<std::pair<std::string, int64_t>, shell::PageReply> pending;
  // Tasks posted to the main thread hold it weakly: they do nothing once the bridge is gone.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // Threads of each service's own, in the order of services (none for a service that runs on the
  // main thread), so that calls that wait long (an update check on a stalled server) never hold
  // back another service's calls. Last: joined before anything the tasks use goes.
  std::vector<std::unique_ptr<WorkerPool>> workers = make_pools(services);

  static std::vector<std::unique_ptr<WorkerPool>> make_pools(const std::vector<Service*>& services) {
    std::vector<std::unique_ptr<WorkerPool>> pools;
    for (const Service* service : services) {
      const size_t threads = service->runs_on().workers;
      pools.push_back(threads == 0 ? nullptr : std::make_unique<WorkerPool>(threads));
    }
    return pools;
  }

  void send(const std::string& window_label, const Json& message) {
    if (shell::Window* window = shell.find_window(window_label)) window->evaluate_script(receive_script(message));
  }

  // Answers through reply when there is one and it still reaches the page, else as a script.
  void answer_through(shell::PageReply reply, const std::string& window_label, int64_t id,
                      const CommandResult& result) {
    const Json message = answer_message(id, result);
    if (reply && reply.send(json_text(message))) return;
    send(window_label, message);
  }

  // The answer to a pending call; nothing when the call is no longer pending (its document went).
  void answer(const std::string& window_label, int64_t id, const CommandResult& result) {
    auto waiting = pending.find(std::pair(window_label, id));
    if (waiting == pending.end()) return;
    shell::PageReply reply = std::move(waiting->second);
    pending.erase(waiting);
    answer_through(std::move(reply), window_label, id, result);
  }

  void deliver(std::string_view event, const EventTarget& target, const Json& payload) {
    for (const EventDelivery& delivery : listeners.deliveries(event, target, payload)) {
      send(delivery.window_label, {{"callback", delivery.callback}, {"payload", delivery.payload}});
    }
  }

  // Runs task on the main thread: at once when already there, else posted.
  void on_main_thread(std::function<void()> task) {
    if (std::this_thread::get_id() == main_thread) {
      task();
      return;
    }
    shell.post([weak = std::weak_ptr(alive), task = std::move(task)] {
      if (!weak.expired()) task();
    });
  }

  // The service's place in services, if it is there.
  std::optional<size_t> find_service(std::string_view name) const {
    for (size_t i = 0; i < services.size(); ++i) {
      if (services[i]->name() == name) return i;
    }
    return std::nullopt;
  }

  CommandResult run_event_command(std::string_view command, const Json& args, const std::string& window_label);
  void dispatch(shell::Window& window, bool from_page_origin, Call call);
  void run_service_command(size_t service, const std::string& window_label, Call call);
  void run_when_settled(shell::Window& window, Call call);
};

CommandResult Bridge::State::run_event_command(std::string_view command, const Json& args,
                                               const std::string& window_label) {
  const Arguments arguments(command, args);
  auto event = TRY(arguments.required<std::string>("event", decode_event_name));
  if (command == "listen") {
    auto target = TRY(arguments.required<EventTarget>("target", decode_event_target));
    auto handler = TRY(arguments.required<int64_t>("handler", decode_callback));
    return listeners.listen(window_label, std::move(event), std::move(target), handler);
  }
  if (command == "unlisten") {
    auto id = TRY(arguments.required<uint32_t>("eventId", decode_u32));
    listeners.unlisten(event, id);
    return nullptr;
  }
  EventTarget target;
  if (command == "emit_to") {
    auto decoded = TRY(arguments.required<EventTarget>("target", decode_event_target));
    target = std::move(decoded);
  }
  auto payload = args.find("payload");
  deliver(event, target, payload == args.end() ? Json(nullptr) : *payload);
  return nullptr;
}

// A service that runs on the main thread answers at once. For one with workers the call moves
// through: its arguments and identifier to the worker, the label and the result back to the main
// thread, where the answer goes only to the document that asked.
void Bridge::State::run_service_command(size_t index, const std::string& window_label, Call call) {
  Invocation invocation{window_label, std::move(call.args), page_loads[window_label]};
  if (!workers[index]) {
    const std::string_view command = split_module_command(call.command).second;
    return answer(window_label, call.id, invoke_service(*services[index], command, invocation, call.command));
  }
  workers[index]->submit([this, &service = *services[index], identifier = std::move(call.command),
                          invocation = std::move(invocation), id = call.id]() mutable {
    const std::string_view command = split_module_command(identifier).second;
    CommandResult result = invoke_service(service, command, invocation, identifier);
    shell.post([this, weak = std::weak_ptr(alive), label = std::move(invocation.window_label), id,
                load = invocation.page_load, result = std::move(result)] {
      if (!weak.expired() && page_loads[label] == load) answer(label, id, result);
    });
  });
}

// A window command runs once the window manager has carried out the window's earlier requests,
// so that the outer size asked after a resize is the resized one and a move follows the resize.
// One that waited runs only for the document that asked, on the window that is still there.
void Bridge::State::run_when_settled(shell::Window& window, Call call) {
  window.when_settled([this, weak = std::weak_ptr(alive), label = window.label(), load = page_loads[window.label()],
                       call = std::move(call)] {
    if (weak.expired() || page_loads[label] != load) return;
    shell::Window* caller = shell.find_window(label);
    if (caller == nullptr) return answer(label, call.id, std::unexpected(std::string(shell::kWindowClosed)));
    const std::string_view command = split_module_command(call.command).second;
    std::optional<CommandResult> result = run_window_command(command, call.args, {shell, config, resources, *caller});
    // The window may be gone now (it was closed): the answer finds it by label or is dropped.
    answer(label, call.id, result ? std::move(*result) : not_found(call.command));
  });
}

void Bridge::State::dispatch(shell::Window& window, bool from_page_origin, Call call) {
  const std::string label = window.label();
  const std::string& identifier = call.command;
  if (!identifier.starts_with(kModulePrefix)) {
    // The application's own commands are not in the table, but a foreign document gets none.
    if (!from_page_origin) return answer(label, call.id, not_allowed(identifier));
    auto result = app_commands.handle(identifier, Invocation{label, std::move(call.args)});
    return answer(label, call.id, result ? std::move(*result) : not_found(identifier));
  }
  if (!permissions.allows(identifier, label, from_page_origin)) {
    return answer(label, call.id, not_allowed(identifier));
  }
  const auto [module, command] = split_module_command(identifier);
  std::optional<CommandResult> result;
  if (module == "window") {
    return run_when_settled(window, std::move(call));
  }
  if (module == "app") {
    result = run_app_command(command, config);
  } else if (module == "image") {
    result = run_image_command(command, call.args, resources);
  } else if (module == "resources") {
    result = run_resources_command(command, call.args, resources);
  } else if (module == "event") {
    result = run_event_command(command, call.args, label);
  } else if (std::optional<size_t> service = find_service(module)) {
    return run_service_command(*service, label, std::move(call));
  }
  // The window may be gone now (it was closed): the answer finds it by label or is dropped.
  answer(label, call.id, result ? std::move(*result) : not_found(identifier));
}

Bridge::Bridge(shell::Shell& shell, const AppConfig& config, PermissionSet permissions, ResourceTable& resources,
               std::vector<Service*> services, CommandHandler& app_commands)
    : state_(std::make_unique<State>(shell, config, std::move(permissions), resources, std::move(services),
                                     app_commands)) {}

Bridge::~Bridge() { stop_service_calls(); }

bool Bridge::stop_service_calls(std::chrono::steady_clock::time_point deadline) {
  bool ended = true;
  for (auto& pool : state_->workers) {
    if (pool) ended = pool->stop(deadline) && ended;
  }
  return ended;
}

void Bridge::on_page_message(shell::Window& window, bool from_page_origin, const std::string& text,
                             shell::PageReply reply) {
  auto call = decode_call(text);
  // Without an id there is no call to answer, and the reply goes with nothing.
  const std::optional<int64_t> id = call ? std::optional(call->id) : call.error().id;
  if (!id) return;
  const std::string label = window.label();
  // A second call under the id of one still running would take that call's answer: it is
  // refused, and the first is answered as it would have been.
  if (!state_->pending.try_emplace(std::pair(label, *id), std::move(reply)).second) {
    return state_->answer_through(std::move(reply), label, *id, already_pending(*id));
  }
  if (!call) return state_->answer(label, *id, std::unexpected(call.error().error));
  state_->dispatch(window, from_page_origin, std::move(*call));
}

void Bridge::on_page_loaded(shell::Window& window) {
  ++state_->page_loads[window.label()];
  state_->listeners.forget_window(window.label());
  std::erase_if(state_->pending, [&](const auto& waiting) { return waiting.first.first == window.label(); });
}

void Bridge::emit(const std::string& event, const Json& payload) {
  state_->on_main_thread([state = state_.get(), event, payload] { state->deliver(event, EventTarget{}, payload); });
}

void Bridge::send_to_callback(const std::string& window_label, uint64_t page_load, int64_t callback,
                              const Json& payload) {
  state_->on_main_thread([state = state_.get(), window_label, page_load, callback, payload] {
    if (state->page_loads[window_label] == page_load) {
      state->send(window_label, {{"callback", callback}, {"payload", payload}});
    }
  });
}

}  // namespace quillet
