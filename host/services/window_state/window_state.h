#pragma once
// The placement store: remembers where each window was, how large it was and whether it was
// maximized, visible, decorated or full-screen, and puts it back that way when the window is
// created on the next start. The records live in a cache loaded once from
// $XDG_CONFIG_HOME/<identifier>/.window-state.json (~/.config when the variable is unset) and
// are written back at exit and on request.
//
// Bridge module "window-state": save_window_state {flags}, restore_state {label, flags},
// filename.
//
// Threads: main thread only. Its commands work on windows, so the service runs on the main
// thread (runs_on), and its cache needs no lock.

#include <expected>
#include <filesystem>
#include <string>

#include "core/service.h"
#include "services/window_state/placement_file.h"

namespace quillet::window_state {

class WindowStateService final : public Service {
 public:
  std::string_view name() const override { return "window-state"; }
  RunsOn runs_on() const override { return RunsOn::main_thread(); }
  // Loads the file; a missing or unusable file leaves the cache empty. Never fails.
  std::expected<void, std::string> initialize(ServiceHost& host) override;
  void on_window_created(shell::Window& window) override;
  void on_window_event(shell::Window& window, const shell::WindowEvent& event) override;
  void on_exit() override;
  std::optional<CommandResult> invoke(std::string_view command, const Invocation& call) override;

  // Main thread. Captures every open window that has a record, then writes the file.
  std::expected<void, std::string> save_all_windows(PlacementFlags flags);
  // Main thread. Applies the window's record, or records the window as it is when it has none.
  std::expected<void, std::string> restore(shell::Window& window, PlacementFlags flags);

 private:
  void window_moved(shell::Window& window);
  void window_resized(shell::Window& window);
  void close_requested(shell::Window& window);
  CommandResult save_window_state_command(const Invocation& call);
  CommandResult restore_state_command(const Invocation& call);

  ServiceHost* host_ = nullptr;
  std::expected<std::filesystem::path, std::string> folder_ = std::unexpected("not initialized");
  PlacementCache cache_;
  // Set for the whole of a restore. Move and resize notifications that arrive meanwhile are
  // the restore's own doing and leave the cache alone.
  bool restoring_ = false;
};

}  // namespace quillet::window_state
