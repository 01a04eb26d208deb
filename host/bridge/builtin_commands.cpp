/*
 * Carries out the built-in window, app, image and resources commands of the bridge. Window
 * commands are looked up by name in a table of functions; run_window_command first refuses the
 * questions the shell cannot answer, then picks the target window from an optional "label"
 * argument (the caller when it is absent), then runs the entry with the decoded arguments. Shell
 * results become answers through the answer and to_json overloads: a failure passes the shell's
 * error text on, a void success answers JSON null. Each run_ function gives nullopt for a command
 * it does not know.
 */
#include "bridge/builtin_commands.h"

#include <map>
#include <set>

#include "bridge/decoders.h"
#include "core/arguments.h"
#include "core/try.h"

namespace quillet {
namespace {

using shell::Window;

Json to_json(const shell::PhysicalSize& size) { return {{"width", size.width}, {"height", size.height}}; }
Json to_json(const shell::PhysicalPosition& position) { return {{"x", position.x}, {"y", position.y}}; }
// The work area is nested as its own position and size under "workArea".
Json to_json(const shell::Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", to_json(monitor.position)},
          {"size", to_json(monitor.size)},
          {"workArea", {{"position", to_json(monitor.work_area_position)}, {"size", to_json(monitor.work_area_size)}}},
          {"scaleFactor", monitor.scale_factor}};
}
// No monitor answers JSON null rather than an error.
Json to_json(const std::optional<shell::Monitor>& monitor) { return monitor ? to_json(*monitor) : Json(nullptr); }
Json to_json(bool value) { return value; }
Json to_json(double value) { return value; }
Json to_json(const std::string& value) { return value; }

CommandResult answer(const shell::Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return nullptr;
}

// Needs a to_json overload for T; the success value is converted, and a failure gives the shell's
// error text unchanged.
template <class T>
CommandResult answer(const shell::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

using State = shell::WindowState;


// Used for commands that the permission set names but that this platform cannot carry out.
CommandResult unsupported(std::string_view command) {
  return std::unexpected(std::string(command) + " is not supported on this platform");
}

std::string no_image(uint32_t handle) { return "no image with handle " + std::to_string(handle); }

// The rectangle is half-open: a monitor at x 0 with width 1920 contains x 1919.5 but not 1920,
// which belongs to a monitor starting there.
bool contains(const shell::Monitor& monitor, double x, double y) {
  return x >= monitor.position.x && y >= monitor.position.y && x < double(monitor.position.x) + monitor.size.width &&
         y < double(monitor.position.y) + monitor.size.height;
}

// A window command with its arguments decoded from the call.
using WindowCommand = CommandResult (*)(Window&, const Arguments&, const BuiltinContext&);

// The parts of the window's state that a command reads beyond the flags, title, scale and inner size.
constexpr shell::StateParts kFrame{.frame = true, .origin = false, .monitor = false};
// Each constant asks for one extra part; kFrame serves both the outer size and the outer position.
constexpr shell::StateParts kOrigin{.frame = false, .origin = true, .monitor = false};
constexpr shell::StateParts kMonitor{.frame = false, .origin = false, .monitor = true};

// The command answering one aspect of the window's state, asking only for the parts it reads.
template <auto aspect, shell::StateParts parts = shell::kNoStateParts>
CommandResult from_state(Window& window, const Arguments&, const BuiltinContext&) {
  // TRY returns the state error as the command's answer.
  auto state = TRY(window.state(parts));
  // Positions arrive as their own Result and may fail on their own, so they go through answer and
  // their failure becomes an error; every other aspect is converted directly.
  if constexpr (std::is_same_v<std::decay_t<decltype(state.*aspect)>, shell::Result<shell::PhysicalPosition>>) {
    return answer(state.*aspect);
  } else {
    return to_json(state.*aspect);
  }
}

template <class T, class Apply>
CommandResult with_value(const Arguments& args, Decoder<T> decode, Apply apply) {
  // A missing or undecodable "value" returns its error before apply runs.
  auto value = TRY(args.required<T>("value", decode));
  return answer(apply(value));
}

CommandResult set_icon(Window& window, const Arguments& args, const BuiltinContext& context) {
  auto image = TRY(args.required<ImageArgument>("value", decode_image));
  // The value is either the handle of an image made by "image|new" or an inline RGBA image; a
  // handle that gives no image answers "no image with handle N".
  if (const auto* handle = std::get_if<uint32_t>(&image)) {
    auto held = context.resources.get<ImageResource>(*handle);
    if (!held) return std::unexpected(no_image(*handle));
    return answer(window.set_icon(held->image));
  }
  return answer(window.set_icon(std::get<shell::RgbaImage>(image)));
}

CommandResult monitor_from_point(Window&, const Arguments& args, const BuiltinContext& context) {
  auto x = TRY(args.required<double>("x", decode_f64));
  auto y = TRY(args.required<double>("y", decode_f64));
  // The first monitor in the shell's order that contains the point wins; JSON null when none does.
  for (const shell::Monitor& monitor : context.shell.monitors()) {
    if (contains(monitor, x, y)) return to_json(monitor);
  }
  return nullptr;
}

CommandResult toggle_maximize(Window& window, const Arguments&, const BuiltinContext&) {
  auto state = TRY(window.state(shell::kNoStateParts));
  // Reads the current maximized flag, with no extra state parts, and calls the opposite action.
  return answer(state.maximized ? window.unmaximize() : window.maximize());
}

const std::map<std::string_view, WindowCommand> kWindowCommands = {
    {"is_visible", from_state<&State::visible>},
    {"is_minimized", from_state<&State::minimized>},
    {"is_maximized", from_state<&State::maximized>},
    {"is_fullscreen", from_state<&State::fullscreen>},
    {"is_focused", from_state<&State::focused>},
    {"is_decorated", from_state<&State::decorated>},
    {"is_resizable", from_state<&State::resizable>},
    {"is_always_on_top", from_state<&State::always_on_top>},
    {"title", from_state<&State::title>},
    {"scale_factor", from_state<&State::scale_factor>},
    {"inner_size", from_state<&State::inner_size>},
    {"outer_size", from_state<&State::outer_size, kFrame>},
    {"inner_position", from_state<&State::inner_position, kOrigin>},
    {"outer_position", from_state<&State::outer_position, kFrame>},
    {"current_monitor", from_state<&State::monitor, kMonitor>},
    {"available_monitors",
     [](Window&, const Arguments&, const BuiltinContext& c) -> CommandResult {
       Json monitors = Json::array();
       for (const shell::Monitor& monitor : c.shell.monitors()) monitors.push_back(to_json(monitor));
       return monitors;
     }},
    {"monitor_from_point", monitor_from_point},
    {"get_all_windows",
     [](Window&, const Arguments&, const BuiltinContext& c) -> CommandResult {
       Json labels = Json::array();
       // Lists only the configured window's label, and only while that window exists; otherwise an
       // empty array.
       if (c.shell.find_window(c.config.window.label) != nullptr) labels.push_back(c.config.window.label);
       return labels;
     }},
    {"internal_toggle_maximize", toggle_maximize},
    {"close", [](Window& w, const Arguments&, const BuiltinContext&) { return answer(w.close()); }},
    {"hide", [](Window& w, const Arguments&, const BuiltinContext&) { return answer(w.hide()); }},
    {"minimize", [](Window& w, const Arguments&, const BuiltinContext&) { return answer(w.minimize()); }},
    {"start_dragging", [](Window& w, const Arguments&, const BuiltinContext&) { return answer(w.start_dragging()); }},
    {"set_always_on_bottom",
     [](Window& w, const Arguments& a, const BuiltinContext&) {
       return with_value<bool>(a, decode_bool, [&](bool on) { return w.set_always_on_bottom(on); });
     }},
    {"set_skip_taskbar",
     [](Window& w, const Arguments& a, const BuiltinContext&) {
       return with_value<bool>(a, decode_bool, [&](bool skip) { return w.set_skip_taskbar(skip); });
     }},
    {"set_effects",
     [](Window& w, const Arguments& a, const BuiltinContext&) {
       // The value decodes to an optional set of effects, passed to set_effects as decoded.
       return with_value<std::optional<shell::WindowEffects>>(
           a, decode_effects, [&](const auto& effects) { return w.set_effects(effects); });
     }},
    {"set_size",
     [](Window& w, const Arguments& a, const BuiltinContext&) {
       return with_value<SizeArgument>(a, decode_size, [&](const SizeArgument& size) {
         // The decoded size is a variant; std::visit calls the set_inner_size overload for
         // whichever alternative it holds.
         return std::visit([&](const auto& s) { return w.set_inner_size(s); }, size);
       });
     }},
    {"set_position",
     [](Window& w, const Arguments& a, const BuiltinContext&) {
       return with_value<PositionArgument>(a, decode_position, [&](const PositionArgument& position) {
         // As with set_size, the position variant selects the set_outer_position overload.
         return std::visit([&](const auto& p) { return w.set_outer_position(p); }, position);
       });
     }},
    {"start_resize_dragging",
     [](Window& w, const Arguments& a, const BuiltinContext&) {
       return with_value<shell::ResizeEdge>(a, decode_resize_edge,
                                            [&](shell::ResizeEdge edge) { return w.start_resize_dragging(edge); });
     }},
    {"set_icon", set_icon},
};

// Questions of the permission set that the platform shell has no way to answer.
const std::set<std::string_view> kUnansweredWindowQuestions = {
    "activity_name", "cursor_position", "is_closable", "is_enabled", "is_maximizable",
    "is_minimizable", "primary_monitor", "scene_identifier", "theme"};

}  // namespace

std::optional<CommandResult> run_window_command(std::string_view command, const Json& args, BuiltinContext context) {
  // Checked before the table, so these questions answer "not supported" instead of nullopt.
  if (kUnansweredWindowQuestions.contains(command)) return unsupported(command);
  auto found = kWindowCommands.find(command);
  if (found == kWindowCommands.end()) return std::nullopt;
  const Arguments arguments(command, args);
  // A "label" argument that fails to decode is answered with its error; when absent the caller is
  // the target.
  auto label = TRY(arguments.optional<std::string>("label", decode_string));
  Window* window = label ? context.shell.find_window(*label) : &context.caller;
  // window can be null only when a label was given, since the caller is a reference, so *label is
  // present here.
  if (window == nullptr) return std::unexpected("Couldn't find window with label: " + *label);
  return found->second(*window, arguments, context);
}

std::optional<CommandResult> run_app_command(std::string_view command, const AppConfig& config) {
  // The application shell is part of this program, so it shares the program's version.
  if (command == "version" || command == "shell_version") return Json(config.version);
  if (command == "name") return Json(config.product_name);
  if (command == "identifier") return Json(config.identifier);
  if (command == "supports_multiple_windows") return Json(true);
  if (command == "bundle_type" || command == "register_listener" || command == "remove_listener") {
    return unsupported(command);
  }
  return std::nullopt;
}

std::optional<CommandResult> run_image_command(std::string_view command, const Json& args, ResourceTable& resources) {
  const Arguments arguments(command, args);
  // The RGBA parts are decoded and turned into an image, either step failing with its error; the
  // answer is the handle the resource table gives the new image.
  if (command == "new") {
    auto parts = TRY(arguments.rgba_parts());
    auto image = TRY(make_rgba_image(std::move(parts)));
    return Json(resources.add(std::make_shared<ImageResource>(std::move(image))));
  }
  if (command == "rgba" || command == "size") {
    auto handle = TRY(arguments.required<uint32_t>("rid", decode_u32));
    // When the table gives no image for the handle, the answer is an error naming it.
    auto held = resources.get<ImageResource>(handle);
    if (!held) return std::unexpected(no_image(handle));
    if (command == "rgba") return Json(held->image.rgba);
    return Json{{"width", held->image.width}, {"height", held->image.height}};
  }
  // Listed commands without an implementation answer "not supported"; any other name gives
  // nullopt.
  if (command == "from_bytes" || command == "from_path") return unsupported(command);
  return std::nullopt;
}

std::optional<CommandResult> run_resources_command(std::string_view command, const Json& args,
                                                   ResourceTable& resources) {
  // Only "close" is known; it answers JSON null, or an error when no resource has the handle.
  if (command != "close") return std::nullopt;
  auto handle = TRY(Arguments(command, args).required<uint32_t>("rid", decode_u32));
  if (!resources.close(handle)) return std::unexpected("no resource with handle " + std::to_string(handle));
  return Json(nullptr);
}

}  // namespace quillet
