// Start-up benchmark: the time from process start to the page's first paint, and the memory of
// the whole process tree (WebKit's helper processes included) as proportional and as resident set
// size, for the program and for a bare WebKitGTK window showing the same page (the floor), with
// their ratios. With --peer, also for another program showing the same page (the page in
// Chromium as an app window, which a user could run instead of the card), with the card's ratio to
// it.
//
// First paint is seen from outside, the same way for both: the screen is captured before the
// start, and the first poll in which the pixels under the program's window "Quillet" differ from
// that capture is the first paint. This needs a compositor, so that a window shows nothing before
// the page paints: run inside tests/e2e/run_in_session.sh.
//
// Usage: startup_bench PROGRAM BARE_WEBVIEW [RUNS] [--peer COMMAND [ARGUMENTS...]]
//   "{profile}" in the peer's arguments stands for the run's fresh profile folder.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace {

using namespace quillet::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 2ms;
constexpr auto kPaintTimeout = 30s;
// Memory is read once the page has settled after its first paint.
constexpr auto kSettle = 3s;

struct Sample {
  double first_paint_ms = 0;
  double memory_mib = 0;
  // Resident size: unlike the proportional size, it does not fall when other programs on the
  // machine map the same libraries, so it shows whether a change in PSS is the program's own.
  double resident_mib = 0;
  size_t processes = 0;
};

struct DesktopScreen {
  Display* display;
  Window root;
  int width;
  int height;
};

XImage* capture(const DesktopScreen& screen, int x, int y, int width, int height) {
  return XGetImage(screen.display, screen.root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                   AllPlanes, ZPixmap);
}

// The window's title, in whatever encoding its property has (Chromium writes UTF8_STRING, which
// XFetchName does not read).
std::optional<std::string> window_name(Display* display, Window window) {
  XTextProperty property;
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) return std::nullopt;
  char** list = nullptr;
  int count = 0;
  std::optional<std::string> text;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0 && list != nullptr) {
    text = list[0];
  }
  if (list != nullptr) XFreeStringList(list);
  XFree(property.value);
  return text;
}

// The mapped top-level window with this title, searched one level below the top as well, where
// a reparenting window manager puts it.
std::optional<Window> find_window(const DesktopScreen& screen, const std::string& title) {
  Window root_return;
  Window parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(screen.display, screen.root, &root_return, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(screen.display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
      continue;
    }
    if (window_name(screen.display, children[i]) == title) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether any pixel of the window's area differs from the capture taken before the start.
bool window_painted(const DesktopScreen& screen, Window window, XImage* before) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(screen.display, window, &attributes) == 0) return false;
  int x = 0;
  int y = 0;
  Window child;
  XTranslateCoordinates(screen.display, window, screen.root, 0, 0, &x, &y, &child);
  const int left = std::max(0, x);
  const int top = std::max(0, y);
  const int right = std::min(screen.width, x + attributes.width);
  const int bottom = std::min(screen.height, y + attributes.height);
  if (right <= left || bottom <= top) return false;
  XImage* now = capture(screen, left, top, right - left, bottom - top);
  if (now == nullptr) return false;
  bool changed = false;
  for (int row = 0; row < bottom - top && !changed; ++row) {
    for (int column = 0; column < right - left && !changed; ++column) {
      changed = XGetPixel(now, column, row) != XGetPixel(before, left + column, top + row);
    }
  }
  XDestroyImage(now);
  return changed;
}

struct Footprint {
  long proportional_kib = 0;
  long resident_kib = 0;
};

// Proportional and resident set size, from /proc/<pid>/smaps_rollup.
Footprint footprint(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Footprint found;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) found.proportional_kib = std::stol(line.substr(4));
    if (line.starts_with("Rss:")) found.resident_kib = std::stol(line.substr(4));
  }
  return found;
}

std::optional<Sample> measure(const DesktopScreen& screen, const std::vector<std::string>& command) {
  const std::filesystem::path profile = new_profile_path("startup-bench");
  XImage* before = capture(screen, 0, 0, screen.width, screen.height);
  const auto started = Clock::now();
  const pid_t pid = start_in_profile(command, profile);
  std::optional<Window> window;
  std::optional<Clock::duration> first_paint;
  while (!first_paint && Clock::now() - started < kPaintTimeout) {
    if (!window) window = find_window(screen, "Quillet");
    if (window && window_painted(screen, *window, before)) first_paint = Clock::now() - started;
    if (!first_paint) std::this_thread::sleep_for(kPollInterval);
  }
  XDestroyImage(before);
  std::optional<Sample> sample;
  if (first_paint) {
    std::this_thread::sleep_for(kSettle);
    const auto tree = process_tree(pid);
    Footprint total;
    for (pid_t member : tree) {
      const Footprint one = footprint(member);
      total.proportional_kib += one.proportional_kib;
      total.resident_kib += one.resident_kib;
    }
    sample = Sample{.first_paint_ms = std::chrono::duration<double, std::milli>(*first_paint).count(),
                    .memory_mib = static_cast<double>(total.proportional_kib) / 1024.0,
                    .resident_mib = static_cast<double>(total.resident_kib) / 1024.0,
                    .processes = tree.size()};
    stop(pid, tree);
  } else {
    std::fprintf(stderr, "startup_bench: %s showed no painted window \"Quillet\" within %lld s (log: %s)\n",
                 command.front().c_str(), static_cast<long long>(kPaintTimeout.count()), (profile / "output.log").c_str());
    stop(pid, process_tree(pid));
  }
  if (sample) std::filesystem::remove_all(profile);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Summary {
  double first_paint_ms;
  // The fastest run: the one least slowed by other work on the machine.
  double fastest_first_paint_ms;
  double memory_mib;
  double resident_mib;
  size_t processes;
};

Summary summarize(const std::vector<Sample>& samples) {
  std::vector<double> paints;
  std::vector<double> memory;
  std::vector<double> resident;
  for (const auto& sample : samples) {
    paints.push_back(sample.first_paint_ms);
    memory.push_back(sample.memory_mib);
    resident.push_back(sample.resident_mib);
  }
  return {median(paints), *std::min_element(paints.begin(), paints.end()), median(memory), median(resident),
          samples.back().processes};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM BARE_WEBVIEW [RUNS] [--peer COMMAND [ARGUMENTS...]]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> program{argv[1]};
  const std::vector<std::string> floor{argv[2]};
  int next = 3;
  const int runs = argc > next && std::string(argv[next]) != "--peer" ? std::max(1, std::atoi(argv[next++])) : 5;
  std::vector<std::string> peer;
  if (argc > next && std::string(argv[next]) == "--peer") peer.assign(argv + next + 1, argv + argc);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup_bench: cannot open the display; run it inside run_in_session.sh\n");
    return 1;
  }
  // Windows come and go while the tree is read; a vanished one is simply not the card.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const DesktopScreen screen{display, DefaultRootWindow(display), DisplayWidth(display, DefaultScreen(display)),
                             DisplayHeight(display, DefaultScreen(display))};

  struct Target {
    const char* name;
    const std::vector<std::string>* command;
    std::vector<Sample> samples;
  };
  std::vector<Target> targets{{"quillet", &program, {}}, {"bare webview", &floor, {}}};
  if (!peer.empty()) targets.push_back({"peer", &peer, {}});
  // Alternating, so that a slow phase of the machine weighs on all alike.
  for (int run = 0; run < runs; ++run) {
    for (auto& target : targets) {
      const auto sample = measure(screen, *target.command);
      if (!sample) return 1;
      target.samples.push_back(*sample);
    }
  }
  XCloseDisplay(display);

  std::vector<Summary> summaries;
  for (const auto& target : targets) summaries.push_back(summarize(target.samples));
  std::printf("startup_bench: %d runs each; fresh profile per run; memory %.0f s after first paint\n", runs,
              std::chrono::duration<double>(kSettle).count());
  if (!peer.empty()) std::printf("peer: %s\n", peer.front().c_str());
  std::printf("%-14s %24s %24s %26s %26s %10s\n", "", "first paint, median (ms)", "first paint, fastest (ms)",
              "tree PSS, median (MiB)", "tree RSS, median (MiB)", "processes");
  for (size_t i = 0; i < targets.size(); ++i) {
    const Summary& summary = summaries[i];
    std::printf("%-14s %24.0f %24.0f %26.1f %26.1f %10zu\n", targets[i].name, summary.first_paint_ms,
                summary.fastest_first_paint_ms, summary.memory_mib, summary.resident_mib, summary.processes);
  }
  const auto print_ratio = [&](const char* name, const Summary& ours, const Summary& theirs) {
    std::printf("%-14s %24.2f %24.2f %26.2f %26.2f\n", name, ours.first_paint_ms / theirs.first_paint_ms,
                ours.fastest_first_paint_ms / theirs.fastest_first_paint_ms, ours.memory_mib / theirs.memory_mib,
                ours.resident_mib / theirs.resident_mib);
  };
  print_ratio("ratio", summaries[0], summaries[1]);
  if (!peer.empty()) print_ratio("ratio to peer", summaries[0], summaries[2]);
  return 0;
}
