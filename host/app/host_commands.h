#pragma once
// The application's own commands, called by the page by their bare names:
//   set_tray_icon {rgba, width, height}  replaces the tray icon's picture (null; no tray: null)
//   repin_window                         pins the card window behind the others again (null)
//   tray_shown                           whether a tray on the desktop shows the tray icon (bool)
//   relaunch_app                         restarts the program; never answered
//
// Threads: main thread only (the bridge runs application commands there).

#include <optional>
#include <string_view>

#include "bridge/bridge.h"
#include "shell/shell.h"
#include "app/app_control.h"

namespace quillet {

class HostCommands final : public CommandHandler {
 public:
  HostCommands(shell::Shell& shell, AppControl& control) : shell_(shell), control_(control) {}
  std::optional<CommandResult> handle(std::string_view command, const Invocation& call) override;

 private:
  CommandResult set_tray_icon(const Json& args);
  CommandResult repin_window();
  shell::Shell& shell_;
  AppControl& control_;
};

}  // namespace quillet
