// Idle wake-ups: how often the host process of an idle card wakes up, for the program and for a
// bare WebKitGTK window showing the same page (the floor). Only the host process counts: the
// page's own timers run in WebKit's web process.
//
// Each program starts in a fresh profile; once its start-up has settled, the voluntary context
// switches of all its threads (each one a sleep that ended in a wake-up) are counted over a
// window of time. Both programs run side by side, so that they see the same machine. Run inside
// tests/e2e/run_in_session.sh.
//
// Usage: idle_wakeups PROGRAM BARE_WEBVIEW [SETTLE_SECONDS [WINDOW_SECONDS]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "program_run.h"

namespace {

using namespace quillet::bench;

struct ThreadCount {
  std::string name;
  long switches = 0;
};

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Voluntary context switches of each thread of the process, by thread id.
std::map<std::string, ThreadCount> thread_switches(pid_t pid) {
  std::map<std::string, ThreadCount> threads;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("voluntary_ctxt_switches:")) continue;
      threads[task.path().filename()] = {first_line(task.path() / "comm"), std::stol(line.substr(24))};
    }
  }
  return threads;
}

// Wake-ups in the window, in total and by thread name; a thread that started in the window counts
// from zero, one that ended in it is lost (a start-up that settled leaves neither).
std::pair<long, std::map<std::string, long>> wakeups(const std::map<std::string, ThreadCount>& before,
                                                     const std::map<std::string, ThreadCount>& after) {
  long total = 0;
  std::map<std::string, long> by_name;
  for (const auto& [id, thread] : after) {
    const auto earlier = before.find(id);
    const long count = thread.switches - (earlier == before.end() ? 0 : earlier->second.switches);
    if (count <= 0) continue;
    total += count;
    by_name[thread.name] += count;
  }
  return {total, by_name};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM BARE_WEBVIEW [SETTLE_SECONDS [WINDOW_SECONDS]]\n", argv[0]);
    return 2;
  }
  const std::pair<const char*, std::string> programs[] = {{"quillet", argv[1]}, {"bare webview", argv[2]}};
  // WebKit's own start-up timers (the display link, idle thread pools) run out within about 40 s
  // on a quiet machine.
  const int settle = argc > 3 ? std::max(0, std::atoi(argv[3])) : 60;
  const int window = argc > 4 ? std::max(1, std::atoi(argv[4])) : 60;

  std::pair<pid_t, std::filesystem::path> started[2];
  for (int i = 0; i < 2; ++i) {
    const auto profile = new_profile_path("idle-wakeups");
    started[i] = {start_in_profile({programs[i].second}, profile), profile};
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  std::map<std::string, ThreadCount> before[2];
  for (int i = 0; i < 2; ++i) before[i] = thread_switches(started[i].first);
  std::this_thread::sleep_for(std::chrono::seconds(window));
  std::printf("idle_wakeups: host process wake-ups over %d s, %d s after start\n", window, settle);
  int code = 0;
  for (int i = 0; i < 2; ++i) {
    const auto after = thread_switches(started[i].first);
    if (after.empty()) {
      std::fprintf(stderr, "idle_wakeups: %s ended early (log: %s)\n", programs[i].second.c_str(),
                   (started[i].second / "output.log").c_str());
      code = 1;
      continue;
    }
    const auto [total, by_name] = wakeups(before[i], after);
    std::string threads;
    for (const auto& [name, count] : by_name) threads += " " + name + "=" + std::to_string(count);
    std::printf("%-14s %8.2f per second (%ld;%s)\n", programs[i].first, static_cast<double>(total) / window, total,
                threads.empty() ? " none" : threads.c_str());
    stop(started[i].first, process_tree(started[i].first));
    std::filesystem::remove_all(started[i].second);
  }
  return code;
}
