// Bridge benchmark in memory (the testing shell, no web view): median times of the bridge's round
// trips, each beside a baseline measured in the same run.
//
// A window command and a service command through the bridge, and set_tray_icon with a 64 x 64
// picture (decoding its 16,384 numbers and applying it), against parsing and writing the same
// messages as JSON and nothing else. Beside the service command: its hop alone (an empty task to a
// worker and back, through the testing shell and through the GLib main loop as the GTK shell
// posts), and the operating system's floor for it (threads handing a turn over through a
// condition variable).
//
// Usage: bridge_memory_bench [RUNS]
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/host_commands.h"
#include "bench_app.h"
#include "bench_figures.h"
#include "bridge/bridge.h"
#include "bridge/worker_pool.h"
#include "config/config.h"
#include "shell/gtk/posted_tasks.h"
#include "shell/testing/testing_shell.h"

namespace quillet {
namespace {

class EchoService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  RunsOn runs_on() const override { return RunsOn::own_workers(1); }
  std::optional<CommandResult> invoke(std::string_view, const Invocation& call) override { return call.args["url"]; }
};

std::string tray_icon_call(int64_t id) {
  return Json{{"id", id},
              {"cmd", "set_tray_icon"},
              {"args", {{"rgba", std::vector<int>(64 * 64 * 4, 200)}, {"width", 64}, {"height", 64}}}}
      .dump();
}

// An empty task to a worker and back to the main thread through post, which sleeps until
// arrived() holds: the service hop without JSON.
template <class Post, class Wait>
double worker_hop(int runs, Post post, Wait wait_until) {
  WorkerPool pool(1);
  return median_of_runs(runs, [&] {
    bool arrived = false;
    pool.submit([&] { post([&arrived] { arrived = true; }); });
    wait_until([&] { return arrived; });
  });
}

double worker_hop_through_glib(int runs) {
  shell::gtk::PostedTasks tasks;
  return worker_hop(
      runs, [&](std::function<void()> task) { tasks.post(std::move(task)); },
      [](const std::function<bool()>& arrived) {
        while (!arrived()) g_main_context_iteration(nullptr, TRUE);
      });
}

// Two threads handing a turn back and forth through a condition variable. The responder either
// sleeps until its turn (two wake-ups a round, as the service hop's worker does: the workers sleep
// while they have no task) or spins for it (the asker's wake-up only: the floor that spinning
// workers could reach, kept to show what they would save). The spinning row keeps its old name
// so that figures of earlier runs still line up with it.
double hand_over_turns(int runs, bool responder_spins) {
  std::mutex mutex;
  std::condition_variable turned;
  std::atomic<int> asked = 0;
  int answered = 0;
  std::atomic<bool> stopping = false;
  std::thread responder([&] {
    for (int seen = 0;;) {
      if (responder_spins) {
        while (asked == seen && !stopping) {
        }
      } else {
        std::unique_lock lock(mutex);
        turned.wait(lock, [&] { return asked != seen || stopping; });
      }
      if (stopping) return;
      seen = asked;
      {
        std::lock_guard lock(mutex);
        answered = seen;
      }
      turned.notify_all();
    }
  });
  const double round = median_of_runs(runs, [&] {
    int question = 0;
    {
      std::lock_guard lock(mutex);
      question = ++asked;
    }
    turned.notify_all();
    std::unique_lock lock(mutex);
    turned.wait(lock, [&] { return answered == question; });
  });
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  turned.notify_all();
  responder.join();
  return round;
}

void bench_in_memory(const AppConfig& config, int runs) {
  shell::testing::TestingShell shell;
  auto& card = *static_cast<shell::testing::TestingWindow*>(*shell.create_window(config.window, {}));
  shell::TrayDefinition tray;
  tray.id = "main-tray";
  tray.icon = config.default_window_icon;
  (void)shell.create_tray(tray);
  ResourceTable resources;
  EchoService opener;
  BenchControl control(shell);
  HostCommands commands(shell, control);
  Bridge bridge(shell, config, *make_permission_set(), resources, {&opener}, commands);
  int64_t id = 0;

  const std::string window_call = R"({"id":1,"cmd":"plugin:window|outer_size","args":{"label":"main"}})";
  const double json_baseline = median_of_runs(runs, [&] {
    const std::string answer = Json::parse(window_call).dump();
    card.scripts.push_back(answer);
  });
  const double window_round_trip = median_of_runs(runs, [&] {
    const Json call = {{"id", ++id}, {"cmd", "plugin:window|outer_size"}, {"args", {{"label", "main"}}}};
    bridge.on_page_message(card, true, call.dump());
  });
  const double service_round_trip = median_of_runs(runs, [&] {
    const size_t answered = card.scripts.size() + 1;
    const Json call = {{"id", ++id}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://a.example"}}}};
    bridge.on_page_message(card, true, call.dump());
    shell.pump_until([&] { return card.scripts.size() == answered; });
  });
  const double hop_testing = worker_hop(
      runs, [&](std::function<void()> task) { shell.post(std::move(task)); },
      [&](const std::function<bool()>& arrived) { shell.pump_until(arrived); });
  const double hop_glib = worker_hop_through_glib(runs);
  const double ping_pong = hand_over_turns(runs, false);
  const double spin_then_wake = hand_over_turns(runs, true);
  const std::string icon_call = tray_icon_call(1);
  const double icon_json_baseline =
      median_of_runs(runs, [&] { card.scripts.push_back(Json::parse(icon_call).dump()); });
  const double tray_icon = median_of_runs(runs, [&] { bridge.on_page_message(card, true, icon_call); });

  std::fprintf(figures, "in memory (testing shell), medians of %d runs:\n", runs);
  print_row("JSON parse + write of a window call (baseline)", json_baseline, json_baseline);
  print_row("window command round trip (plugin:window|outer_size)", window_round_trip, json_baseline);
  print_row("service command round trip (worker, post back)", service_round_trip, json_baseline);
  print_row("  its hop alone: empty task, testing shell", hop_testing, json_baseline);
  print_row("  its hop alone: empty task, GLib loop (GTK shell)", hop_glib, json_baseline);
  print_row("  floor: condition-variable ping-pong (2 wake-ups)", ping_pong, json_baseline);
  print_row("  floor: spinning responder (1 wake-up, as the hop)", spin_then_wake, json_baseline);
  print_row("JSON parse + write of a 64x64 set_tray_icon (baseline)", icon_json_baseline, icon_json_baseline);
  print_row("set_tray_icon 64x64: decode and apply", tray_icon, icon_json_baseline);
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  quillet::keep_figures_on_standard_output();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  quillet::bench_in_memory(quillet::make_app_config(), runs);
  return 0;
}
