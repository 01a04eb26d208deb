#include "app/host_commands.h"

#include "core/arguments.h"
#include "app/tray.h"

namespace quillet {

std::optional<CommandResult> HostCommands::handle(std::string_view command, const Invocation& call) {
  if (command == "set_tray_icon") return set_tray_icon(call.args);
  if (command == "repin_window") return repin_window();
  if (command == "tray_shown") return CommandResult(Json(shell_.tray_shown(kTrayId)));
  if (command == "relaunch_app") control_.relaunch();
  return std::nullopt;
}

CommandResult HostCommands::set_tray_icon(const Json& args) {
  const Arguments arguments("set_tray_icon", args);
  auto rgba = arguments.required<std::vector<uint8_t>>("rgba", decode_bytes);
  if (!rgba) return std::unexpected(rgba.error());
  auto width = arguments.required<uint32_t>("width", decode_u32);
  if (!width) return std::unexpected(width.error());
  auto height = arguments.required<uint32_t>("height", decode_u32);
  if (!height) return std::unexpected(height.error());
  if (!shell_.has_tray(kTrayId)) return nullptr;
  auto picture = make_rgba_image(std::move(*rgba), *width, *height);
  if (!picture) return std::unexpected(picture.error());
  if (auto applied = shell_.set_tray_icon(kTrayId, *picture); !applied) return std::unexpected(applied.error());
  return nullptr;
}

CommandResult HostCommands::repin_window() {
  if (shell::Window* card = shell_.find_window(kCardWindowLabel)) (void)card->set_always_on_bottom(true);
  return nullptr;
}

}  // namespace quillet
