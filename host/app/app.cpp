/*
 * Runs the program from start to end. The application context is built first on a thread of its
 * own and joined. Then the bridge and the services are built from the registration and wired to
 * the shell's page-message, window-event and page-loaded handlers before the shell's loop runs.
 * The rest of the set-up happens inside the loop (on_loop_ready): it creates the window and runs
 * the setup hook, and a failure there records fatal_code_ and asks the loop to end. After the
 * loop, stop_service_calls waits a grace period for calls still running and ends the process if
 * they do not finish.
 */
#include "app/app.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <utility>

#include "core/try.h"
#include "system/user_folders.h"

namespace quillet {

namespace {

// The failure message in create_context_on_large_stack names this same size, so the two change
// together.
constexpr size_t kContextStackSize = 8 * 1024 * 1024;

// How long the end of the program waits for service calls still running (a download from a
// stalled server, say) before it ends the process without them.
constexpr std::chrono::seconds kServiceCallsGrace{5};

// Handed to the thread by pointer and kept on the caller's stack, which stays valid because the
// caller joins before it reads result.
struct ContextJob {
  const ContextFactory* make_context;
  std::optional<std::expected<AppContext, std::string>> result;
};

// The thread's entry point: it stores the factory's answer in the job and returns nothing through
// pthread.
void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  job->result = (*job->make_context)();
  return nullptr;
}

}  // namespace

std::expected<AppContext, ContextFailure> create_context_on_large_stack(const ContextFactory& make_context) {
  ContextJob job{&make_context, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  // The && chain stops at the first failing call, so pthread_create runs only once the stack size
  // has been set.
  bool created = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                 pthread_create(&thread, &attributes, run_context_job, &job) == 0;
  pthread_attr_destroy(&attributes);
  // thread_not_created lets run choose between its two messages.
  if (!created) return std::unexpected(ContextFailure{true, "unable to create thread with 8MiB stack"});
  pthread_join(thread, nullptr);
  // After the join, result holds the factory's answer; the outer optional is set and the inner
  // expected is tested here.
  if (!*job.result) return std::unexpected(ContextFailure{false, job.result->error()});
  return std::move(**job.result);
}

std::expected<AppContext, std::string> make_app_context() {
  // When make_permission_set fails, TRY answers its error and no configuration is made.
  auto permissions = TRY(make_permission_set());
  return AppContext{make_app_config(), std::move(permissions)};
}

std::expected<std::string, std::string> page_data_directory(const std::string& identifier) {
  auto data = TRY(user_data_folder());
  return (data / identifier / "webview").string();
}

// main_thread_ is the constructing thread, so the App must be built on the thread that runs the
// loop.
App::App(shell::Shell& shell, ProcessControl& process, PageSource page, std::vector<std::string> arguments)
    : shell_(shell),
      process_(process),
      page_(std::move(page)),
      arguments_(std::move(arguments)),
      main_thread_(std::this_thread::get_id()) {}

App::~App() = default;

// Valid only after run has stored the context.
const AppConfig& App::config() const { return context_->config; }

int App::fail(const std::string& message) {
  std::cerr << "quillet: " << message << std::endl;
  return kFatalStartupError;
}

int App::run(Registration registration, const ContextFactory& make_context) {
  // Assembling: the services, the setup hook and the command handler, in registration order.
  registration_ = std::move(registration);

  // The context comes first because the bridge takes its configuration and permissions.
  auto context = create_context_on_large_stack(make_context);
  if (!context) {
    if (context.error().thread_not_created) return fail(context.error().message);
    return fail("the generated application context failed during creation: " + context.error().message);
  }
  context_ = std::move(*context);

  // Building: the bridge, then every service in registration order.
  commands_ = registration_.commands(*this);
  std::vector<Service*> services;
  // Raw pointers; registration_ owns the services for the App's lifetime.
  for (auto& service : registration_.services) services.push_back(service.get());
  bridge_ = std::make_unique<Bridge>(shell_, context_->config, context_->permissions, resources_, services,
                                     *commands_);
  // The first service that fails to initialize ends run before any handler is set or the loop
  // runs.
  for (auto& service : registration_.services) {
    if (auto initialized = service->initialize(*this); !initialized) {
      return fail("error while running the application: " + initialized.error());
    }
  }
  // The handlers capture this, so bridge_ and registration_ must outlive the shell's use of them.
  shell_.set_handlers({
      .on_page_message =
          [this](shell::Window& window, bool from_page_origin, const std::string& text, shell::PageReply reply) {
            bridge_->on_page_message(window, from_page_origin, text, std::move(reply));
          },
      .on_window_event =
          [this](shell::Window& window, const shell::WindowEvent& event) {
            for (auto& service : registration_.services) service->on_window_event(window, event);
          },
      .on_page_loaded = [this](shell::Window& window) { bridge_->on_page_loaded(window); },
  });

  int code = shell_.run([this] { on_loop_ready(); });
  // After a set-up failure, on_exit and clean_up are skipped and the loop's own code is ignored.
  if (fatal_code_) return stop_service_calls(*fatal_code_);
  for (auto& service : registration_.services) service->on_exit();
  clean_up();
  return stop_service_calls(code);
}

int App::stop_service_calls(int code) {
  // If the bridge reports that the calls ended before the deadline (now plus 5 s), the code is
  // returned.
  if (bridge_->stop_service_calls(std::chrono::steady_clock::now() + kServiceCallsGrace)) return code;
  // Their threads use the services, which the destructors would take away from under them.
  std::cerr << "quillet: a service call did not end in time; ending without it" << std::endl;
  // exit_process never returns, so the method needs no return here.
  exit_process(code);
}

void App::on_loop_ready() {
  const AppConfig& config = context_->config;
  auto data_directory = page_data_directory(config.identifier);
  if (!data_directory) return stop_setup(data_directory.error());
  // serve captures config by reference into context_, which lives as long as the App.
  shell::WebContent content{
      .scheme = page_.scheme,
      .serve = [serve = page_.serve, &config](const std::string& url) { return serve(config, url); },
      .init_scripts = Bridge::init_scripts(),
      .data_directory = *data_directory,
  };
  auto window = shell_.create_window(config.window, content);
  if (!window) return stop_setup(window.error());
  // The services see the window before the setup hook builds the tray.
  for (auto& service : registration_.services) service->on_window_created(**window);
  if (auto setup = registration_.setup(*this); !setup) stop_setup(setup.error());
}

void App::stop_setup(const std::string& error) {
  // fatal_code_ tells run, after the loop, to skip the exit notification and the clean-up.
  fatal_code_ = fail("the application setup failed: " + error);
  shell_.request_exit(kFatalStartupError);
}

void App::clean_up() {
  shell_.remove_tray(kTrayId);
  if (auto* window = shell_.find_window(kCardWindowLabel)) (void)window->hide();
}

void App::run_on_main_thread(const std::function<void()>& task) {
  // On the main thread the task runs at once; posting it and waiting would never end.
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return;
  }
  // The promise goes with the task, and only there: a task dropped because the loop has ended
  // breaks it, and the wait ends.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // task is captured by reference, which is valid because this call waits until the task has run
  // or has been dropped.
  shell_.post([&task, done = std::move(done)] {
    task();
    done->set_value();
  });
  // wait rather than get, so a broken promise ends the wait without throwing.
  finished.wait();
}

void App::send_to_callback(const Invocation& call, int64_t callback, const Json& payload) {
  bridge_->send_to_callback(call.window_label, call.page_load, callback, payload);
}

void App::prepare_handover() {
  // Runs the clean-up on the main thread, from whatever thread asks.
  run_on_main_thread([this] { clean_up(); });
}

void App::cancel_handover() {
  run_on_main_thread([this] {
    // A setup error is only written out here; the card is shown and focused all the same.
    if (auto setup = registration_.setup(*this); !setup) std::cerr << "quillet: " << setup.error() << std::endl;
    if (auto* window = shell_.find_window(kCardWindowLabel)) {
      (void)window->show();
      (void)window->unminimize();
      (void)window->set_focus();
    }
  });
}

void App::exit_process(int code) {
  // Flushes every C output stream, so buffered output is written however process_.exit ends the
  // process.
  std::fflush(nullptr);
  process_.exit(code);
  std::unreachable();
}

void App::exit_normally(int code) {
  // Posted, so the exit request runs on the main thread even when asked from another thread.
  shell_.post([this, code] { request_exit(code); });
}

void App::request_exit(int code) { shell_.request_exit(code); }

void App::relaunch() {
  clean_up();
  // A failed start is reported, yet the process still ends with 0.
  if (auto started = process_.start_self(arguments_); !started) {
    std::cerr << "quillet: failed to restart the application: " << started.error() << std::endl;
  }
  exit_process(0);
}

}  // namespace quillet
