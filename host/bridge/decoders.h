#pragma once
// The decoders of the bridge's own arguments: window sizes, positions, effects and resize edges,
// window images, and event names and targets. Every reason text follows core/arguments.h.
//
// Threads: pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/arguments.h"
#include "shell/shell.h"

namespace quillet {

// {"Logical": {"width", "height"}} or {"Physical": {...}}. Values outside the unsigned 32-bit
// range are refused in both forms, so the platform never sees a size it cannot represent.
using SizeArgument = std::variant<shell::LogicalSize, shell::PhysicalSize>;
Decoded<SizeArgument> decode_size(const Json& value);
// {"Logical": {"x", "y"}} or {"Physical": {...}}, within the signed 32-bit range.
using PositionArgument = std::variant<shell::LogicalPosition, shell::PhysicalPosition>;
Decoded<PositionArgument> decode_position(const Json& value);
// null (remove the backdrop) or {"effects": [names], "state"?, "radius"?, "color"?}.
Decoded<std::optional<shell::WindowEffects>> decode_effects(const Json& value);
Decoded<shell::ResizeEdge> decode_resize_edge(const Json& value);
// An image handle, or {"rgba", "width", "height"} whose pixel count matches its size.
using ImageArgument = std::variant<uint32_t, shell::RgbaImage>;
Decoded<ImageArgument> decode_image(const Json& value);
// The characters of window labels and event names: ASCII letters and digits, "-", "/", ":"
// and "_".
bool is_label_character(char c);
// A string of label characters only.
Decoded<std::string> decode_event_name(const Json& value);
// {"kind": "Any"} (label empty) or {"kind": "AnyLabel" | "Window" | "Webview" | "WebviewWindow",
// "label": ...}.
struct EventTarget {
  std::optional<std::string> label;  // nullopt: any
};
Decoded<EventTarget> decode_event_target(const Json& value);

}  // namespace quillet
