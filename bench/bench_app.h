#pragma once
// What the benchmarks that run the real bridge in a GTK shell share: the application control the
// host commands need, a watchdog that ends a run whose page stops reporting, the card's tray, and
// the bridge with its page run.
// Main thread only, but for the watchdog's own thread.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "app/host_commands.h"
#include "bridge/bridge.h"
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

// The real bridge with the host commands and no services, and the run of one benchmark page.
class BenchBridge {
 public:
  using OnMessage = std::function<void(shell::Window&, bool from_page_origin, const std::string&, shell::PageReply)>;

  BenchBridge(shell::Shell& shell, const AppConfig& config)
      : shell_(shell),
        control_(shell),
        commands_(shell, control_),
        bridge_(shell, config, *make_permission_set(), resources_, {}, commands_) {}

  Bridge& bridge() { return bridge_; }

  // Runs the main loop from open_page until the run ends (or the watchdog ends it): every message
  // the page posts goes to on_message, every page load to the bridge.
  int run(OnMessage on_message, const std::function<void()>& open_page) {
    shell_.set_handlers({.on_page_message = std::move(on_message),
                         .on_window_event = {},
                         .on_page_loaded = [this](shell::Window& window) { bridge_.on_page_loaded(window); }});
    start_watchdog(shell_);
    return shell_.run(open_page);
  }

 private:
  shell::Shell& shell_;
  BenchControl control_;
  HostCommands commands_;
  ResourceTable resources_;
  Bridge bridge_;
};

}  // namespace quillet
