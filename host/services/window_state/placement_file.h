#pragma once
// The placement file: what the placement store keeps per window label, how it reads the file
// (strictly: anything doubtful makes the whole file unusable) and how it writes it (the pretty
// JSON form, replaced atomically so that a crash or a full disk never leaves a torn file).
//
// Threads: every function is pure or touches only the paths it is given; any thread may call them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "system/files.h"  // the file is written with write_file_atomically

namespace quillet::window_state {

inline constexpr std::string_view kPlacementFileName = ".window-state.json";

// Which aspects of a window an operation covers.
enum class PlacementAspect : uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};

class PlacementFlags {
 public:
  static constexpr uint32_t kAllBits = 63;
  static constexpr PlacementFlags all() { return PlacementFlags(kAllBits); }
  // Fails with "Invalid state flags bits: <bits>" for bits outside the six aspects.
  static std::expected<PlacementFlags, std::string> from_bits(uint32_t bits);

  constexpr bool has(PlacementAspect aspect) const { return (bits_ & static_cast<uint32_t>(aspect)) != 0; }

 private:
  constexpr explicit PlacementFlags(uint32_t bits) : bits_(bits) {}
  uint32_t bits_;
};

// Physical pixels throughout; x/y is the outer top-left corner, width/height the inner size.
struct PlacementRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t prev_x = 0;  // x before the most recent move
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const PlacementRecord&) const = default;
};

// Window label -> record.
using PlacementCache = std::map<std::string, PlacementRecord>;

// Parses the file's text. Every record needs all ten members exactly once, numbers as integers
// within their type; other members are ignored. Any fault rejects the whole text.
std::expected<PlacementCache, std::string> parse_placement_file(std::string_view text);

// The pretty form: two-space indentation, members in record order, no newline at the end.
std::string serialize_placement_file(const PlacementCache& cache);

// Reads and parses path; errors read "message (os error N)" or name the parse fault.
std::expected<PlacementCache, std::string> read_placement_file(const std::filesystem::path& path);

}  // namespace quillet::window_state
