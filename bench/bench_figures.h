#pragma once
// What every benchmark prints with: the figures' stream and the timing helpers.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace quillet {

using Clock = std::chrono::steady_clock;

// The figures' stream: the process's standard output as it was at start, since the GTK shell
// points standard output at standard error for the web view's console. Call
// keep_figures_on_standard_output() first thing in main.
inline FILE* figures = stdout;

inline void keep_figures_on_standard_output() {
  if (FILE* original = fdopen(dup(STDOUT_FILENO), "w")) {
    setvbuf(original, nullptr, _IOLBF, 0);
    figures = original;
  }
}

inline double microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

inline double median_of_runs(int runs, const std::function<void()>& once) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    once();
    samples.push_back(microseconds(Clock::now() - start));
  }
  return median(samples);
}

// "  NAME  VALUE us   xRATIO": the line bench/table.py reads.
inline void print_row(const char* name, double value, double baseline) {
  std::fprintf(figures, "  %-52s %10.1f us   x%.2f\n", name, value, value / baseline);
}

}  // namespace quillet
