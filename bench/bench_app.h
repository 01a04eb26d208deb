#pragma once
// What the benchmarks that run the real bridge in a GTK shell share: the application control the
// host commands need, a watchdog that ends a run whose page stops reporting, and the card's tray.
// Main thread only, but for the watchdog's own thread.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/host_commands.h"
#include "config/config.h"

namespace quillet {

class BenchControl final : public AppControl {
 public:
  explicit BenchControl(shell::Shell& shell) : shell_(shell) {}
  void request_exit(int code) override { shell_.request_exit(code); }
  [[noreturn]] void relaunch() override { std::abort(); }

 private:
  shell::Shell& shell_;
};

// A page that stops reporting must not hang the run: it ends with 1 after two minutes.
inline void start_watchdog(shell::Shell& shell) {
  std::thread([&shell] {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    shell.post([&shell] { shell.request_exit(1); });
  }).detach();
}

// The card's tray icon with the default picture, as the program makes it.
inline bool create_card_tray(shell::Shell& shell, const AppConfig& config) {
  shell::TrayDefinition tray;
  tray.id = "main-tray";
  tray.icon = config.default_window_icon;
  return shell.create_tray(tray).has_value();
}

}  // namespace quillet
