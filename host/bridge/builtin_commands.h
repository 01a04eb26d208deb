#pragma once
// The commands of the built-in modules "window", "app", "image" and "resources": what the page
// asks of its window, of the application's identity and of the images it keeps on the host.
// Commands of the permission set that this platform cannot answer fail with a clear error.
//
// Threads: main thread only (they touch windows).

#include <optional>
#include <string_view>

#include "core/resources.h"
#include "config/config.h"
#include "core/service.h"
#include "shell/shell.h"

namespace quillet {

// An image made by plugin:image|new, held in the page's resource table.
class ImageResource final : public Resource {
 public:
  explicit ImageResource(shell::RgbaImage pixels) : image(std::move(pixels)) {}
  const shell::RgbaImage image;
};

struct BuiltinContext {
  shell::Shell& shell;
  const AppConfig& config;
  ResourceTable& resources;
  shell::Window& caller;  // the window of the page that made the call
};

// Each answers nullopt when the module has no such command. The command name is without the
// "plugin:<module>|" prefix.
std::optional<CommandResult> run_window_command(std::string_view command, const Json& args, BuiltinContext context);
std::optional<CommandResult> run_app_command(std::string_view command, const AppConfig& config);
std::optional<CommandResult> run_image_command(std::string_view command, const Json& args, ResourceTable& resources);
std::optional<CommandResult> run_resources_command(std::string_view command, const Json& args,
                                                   ResourceTable& resources);

}  // namespace quillet
