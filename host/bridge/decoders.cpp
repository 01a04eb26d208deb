/*
 * Turns JSON arguments from the page into the shell's window types, effect lists, resize edges,
 * images and event routing values, each decoder returning either the value or a reason text.
 * Tagged sizes and positions go through one generic reader that picks a logical or physical body
 * decoder by the object's single key. Enumerated strings are checked by decode_one_of against
 * fixed name tables, members are read with member<>, and any failure is passed up unchanged by
 * TRY. Effect state, radius and color are validated but dropped, so only effect names reach
 * shell::WindowEffects.
 */
#include "bridge/decoders.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/try.h"

namespace quillet {
namespace {

// Both bounds are inclusive, and a value that decode_f64 itself refuses keeps decode_f64's reason.
// With the extent bounds, 4294967295 passes while -1 and 4294967296 are refused as invalid values.
Decoded<double> decode_bounded_f64(const Json& value, double low, double high, std::string_view expected) {
  auto number = decode_f64(value);
  if (number && (*number < low || *number > high)) return std::unexpected(invalid_value(value, expected));
  return number;
}

// {"<Tag>": {...}} with the tag "Logical" or "Physical"; the decoded form of each.
template <class Logical, class Physical>
Decoded<std::variant<Logical, Physical>> decode_tagged(const Json& value, std::string_view expected,
                                                       Decoded<Logical> (*logical)(const Json&),
                                                       Decoded<Physical> (*physical)(const Json&)) {
  // Exactly one key is required, so both {} and {"Logical": {...}, "Physical": {...}} are refused
  // as the wrong type. For {"Logical": {"width": 800, "height": 600}}, the tag is "Logical" and
  // the body goes to the logical decoder.
  if (!value.is_object() || value.size() != 1) return std::unexpected(invalid_type(value, expected));
  auto entry = value.begin();
  const std::string& tag = entry.key();
  const Json& body = entry.value();
  // The tag is put in front of the reason so the page sees which variant had the malformed body.
  if (!body.is_object()) return std::unexpected("`" + tag + "`: " + invalid_type(body, "a map"));
  if (tag == "Logical") return logical(body);
  if (tag == "Physical") return physical(body);
  constexpr std::array<std::string_view, 2> kTags = {"Logical", "Physical"};
  // Any other tag is refused, with the two accepted names listed in the reason.
  return std::unexpected(unknown_variant(tag, kTags));
}

// The limits of the unsigned and signed 32-bit integer types, written as doubles because the
// logical values they bound are read as floating point numbers.
constexpr double kMaxU32 = 4294967295.0;
constexpr double kMinI32 = -2147483648.0;
constexpr double kMaxI32 = 2147483647.0;

// Logical values are kept as doubles, fractions included; only their range is checked, and it is
// the same range the physical integers have.
Decoded<double> logical_extent(const Json& v) { return decode_bounded_f64(v, 0, kMaxU32, "a size within u32"); }
Decoded<double> logical_coordinate(const Json& v) {
  return decode_bounded_f64(v, kMinI32, kMaxI32, "a coordinate within i32");
}

Decoded<shell::LogicalSize> decode_logical_size(const Json& body) {
  auto width = TRY(member<double>(body, "width", logical_extent));
  auto height = TRY(member<double>(body, "height", logical_extent));
  return shell::LogicalSize{width, height};
}

// Physical members go through the integer decoders instead, so their range check is the one
// decode_u32 makes, and decode_i32 for positions.
Decoded<shell::PhysicalSize> decode_physical_size(const Json& body) {
  auto width = TRY(member<uint32_t>(body, "width", decode_u32));
  auto height = TRY(member<uint32_t>(body, "height", decode_u32));
  return shell::PhysicalSize{width, height};
}

Decoded<shell::LogicalPosition> decode_logical_position(const Json& body) {
  auto x = TRY(member<double>(body, "x", logical_coordinate));
  auto y = TRY(member<double>(body, "y", logical_coordinate));
  return shell::LogicalPosition{x, y};
}

Decoded<shell::PhysicalPosition> decode_physical_position(const Json& body) {
  auto x = TRY(member<int32_t>(body, "x", decode_i32));
  auto y = TRY(member<int32_t>(body, "y", decode_i32));
  return shell::PhysicalPosition{x, y};
}

// The names accepted in "effects"; decode_one_of compares each element against this table.
constexpr std::array<std::string_view, 27> kEffectNames = {
    "appearanceBased", "light", "dark", "mediumLight", "ultraDark", "titlebar", "selection",
    "menu", "popover", "sidebar", "headerView", "sheet", "windowBackground", "hudWindow",
    "fullScreenUI", "tooltip", "contentBackground", "underWindowBackground", "underPageBackground", "mica",
    "micaDark", "micaLight", "tabbed", "tabbedDark", "tabbedLight", "blur", "acrylic"};
constexpr std::array<std::string_view, 3> kEffectStates = {"followsWindowActiveState", "active", "inactive"};

Decoded<std::string> decode_effect_name(const Json& v) { return decode_one_of(v, kEffectNames, "an effect name"); }
Decoded<std::string> decode_effect_state(const Json& v) { return decode_one_of(v, kEffectStates, "an effect state"); }

// A non-array is refused here with a reason that names effect names; otherwise decode_each decodes
// the elements one by one.
Decoded<std::vector<std::string>> decode_effect_names(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence of effect names"));
  return decode_each(value, decode_effect_name);
}

// [r, g, b, a]; the platform has no use for the tint, but a malformed one is still refused.
Decoded<bool> check_color(const Json& value) {
  // Exactly four entries are required, and decode_bytes then checks them; its value is discarded
  // and true only signals success.
  if (!value.is_array() || value.size() != 4) return std::unexpected(invalid_type(value, "a color [r, g, b, a]"));
  TRY(decode_bytes(value));
  return true;
}

// Checks an optional member that the platform does not use.
template <class T>
Decoded<bool> check_optional(const Json& object, std::string_view name, Decoded<T> (*decode)(const Json&)) {
  // An absent or null member counts as valid, so the page may omit any of these members or send
  // null for it.
  if (!object.contains(name) || object.at(name).is_null()) return true;
  TRY(member<T>(object, name, decode));
  return true;
}

constexpr std::array<std::string_view, 5> kTargetKinds = {"Any", "AnyLabel", "Window", "Webview", "WebviewWindow"};

Decoded<std::string> decode_target_kind(const Json& v) { return decode_one_of(v, kTargetKinds, "a target kind"); }

}  // namespace

bool is_label_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
}

Decoded<SizeArgument> decode_size(const Json& value) {
  return decode_tagged<shell::LogicalSize, shell::PhysicalSize>(value, "a size tagged Logical or Physical",
                                                               decode_logical_size, decode_physical_size);
}

Decoded<PositionArgument> decode_position(const Json& value) {
  return decode_tagged<shell::LogicalPosition, shell::PhysicalPosition>(
      value, "a position tagged Logical or Physical", decode_logical_position, decode_physical_position);
}

Decoded<std::optional<shell::WindowEffects>> decode_effects(const Json& value) {
  // null yields an empty optional rather than an error; per the header, this means the backdrop is
  // removed.
  if (value.is_null()) return std::optional<shell::WindowEffects>();
  if (!value.is_object()) return std::unexpected(invalid_type(value, "window effects or null"));
  auto effects = TRY(member<std::vector<std::string>>(value, "effects", decode_effect_names));
  // All three checks run while this list is being built, before the loop starts; the loop then
  // reports the first failure in the order state, radius, color.
  for (auto check : {check_optional<std::string>(value, "state", decode_effect_state),
                     check_optional<double>(value, "radius", decode_f64),
                     check_optional<bool>(value, "color", check_color)}) {
    if (!check) return std::unexpected(check.error());
  }
  // Only the effect names are passed on to the shell.
  return shell::WindowEffects{std::move(effects)};
}

Decoded<shell::ResizeEdge> decode_resize_edge(const Json& value) {
  using shell::ResizeEdge;
  // kNames and kEdges are parallel: index i of one matches index i of the other, so both must be
  // edited together, in the same order.
  constexpr std::array<std::string_view, 8> kNames = {"East",      "North",     "NorthEast", "NorthWest",
                                                       "South",     "SouthEast", "SouthWest", "West"};
  constexpr std::array<ResizeEdge, 8> kEdges = {ResizeEdge::East,      ResizeEdge::North,     ResizeEdge::NorthEast,
                                                 ResizeEdge::NorthWest, ResizeEdge::South,     ResizeEdge::SouthEast,
                                                 ResizeEdge::SouthWest, ResizeEdge::West};
  // decode_one_of refuses any name outside kNames, so the loop below finds the match for every
  // name that gets past this line.
  auto name = TRY(decode_one_of(value, kNames, "a resize direction"));
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) return kEdges[i];
  }
  return std::unexpected(unknown_variant(name, kNames));
}

Decoded<ImageArgument> decode_image(const Json& value) {
  // A number is taken as an image handle and read with decode_u32; it is not looked up in any
  // table here.
  if (value.is_number()) {
    auto handle = TRY(decode_u32(value));
    return ImageArgument(handle);
  }
  // Strings and arrays get reasons of their own, so the page learns that file paths and raw bytes
  // are not accepted in this form.
  if (value.is_string()) return std::unexpected("expected RGBA image data, found a file path");
  if (value.is_array()) return std::unexpected("expected RGBA image data, found raw bytes");
  if (!value.is_object()) return std::unexpected(invalid_type(value, "an image handle or RGBA image data"));
  // read_rgba_parts asks for each part by key and decoder, and the lambda answers by reading that
  // member of this object; make_rgba_image then checks that the parts fit together.
  auto parts = TRY(read_rgba_parts(
      [&value]<class T>(std::string_view key, Decoder<T> decode) { return member<T>(value, key, decode); }));
  auto image = TRY(make_rgba_image(std::move(parts)));
  return ImageArgument(std::move(image));
}

Decoded<std::string> decode_event_name(const Json& value) {
  auto name = decode_string(value);
  // A decoding failure is returned as it is; an empty string passes this check, since all_of over
  // no characters is true.
  if (name && !std::ranges::all_of(*name, is_label_character)) {
    return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return name;
}

Decoded<EventTarget> decode_event_target(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "an event target"));
  auto kind = TRY(member<std::string>(value, "kind", decode_target_kind));
  // "Any" gives a target with no label, which hears everything. Every other kind requires a label,
  // and all four are handled alike from here on, because the kind itself is not kept.
  if (kind == "Any") return EventTarget{};
  auto label = TRY(member<std::string>(value, "label", decode_string));
  return EventTarget{std::move(label)};
}

}  // namespace quillet
