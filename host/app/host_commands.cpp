/*
 * Handles the page's four host commands by name, using the shell for the tray and the card window
 * and AppControl for a relaunch. Any other name answers nullopt.
 */
#include "app/host_commands.h"

#include "core/arguments.h"
#include "app/tray.h"
#include "core/try.h"

namespace quillet {

std::optional<CommandResult> HostCommands::handle(std::string_view command, const Invocation& call) {
  if (command == "set_tray_icon") return set_tray_icon(call.args);
  if (command == "repin_window") return repin_window();
  if (command == "tray_shown") return CommandResult(Json(shell_.tray_shown(kTrayId)));
  // relaunch never returns, so this case never reaches the nullopt below.
  if (command == "relaunch_app") control_.relaunch();
  return std::nullopt;
}

CommandResult HostCommands::set_tray_icon(const Json& args) {
  const Arguments arguments("set_tray_icon", args);
  // The arguments are checked before the tray, so bad arguments are an error even when no tray
  // exists.
  auto parts = TRY(arguments.rgba_parts());
  if (!shell_.has_tray(kTrayId)) return nullptr;
  auto picture = TRY(make_rgba_image(std::move(parts)));
  TRY(shell_.set_tray_icon(kTrayId, picture));
  return nullptr;
}

CommandResult HostCommands::repin_window() {
  // When there is no card window, nothing happens; the result of pinning is ignored and the answer
  // is null.
  if (shell::Window* card = shell_.find_window(kCardWindowLabel)) (void)card->set_always_on_bottom(true);
  return nullptr;
}

}  // namespace quillet
