#pragma once
// The release manifest that the update server answers, read into what the check needs, and the
// RFC 3339 timestamps it carries. Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/semver.h"

namespace quillet::updater {

// A point in time with the offset it was written with (so it is written back the same way).
struct Timestamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
};

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);
// "2024-02-12T10:00:00Z"; fractions without trailing zeros; "Z" for a zero offset.
std::string format_rfc3339(const Timestamp& time);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

// Static shape: entries keyed like "linux-x86_64-appimage". Dynamic shape: the one entry the
// server chose for this request.
using PlatformEntries = std::map<std::string, PlatformEntry, std::less<>>;
using Downloads = std::variant<PlatformEntries, PlatformEntry>;

struct ReleaseManifest {
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  Downloads downloads;
};

// Interprets a parsed manifest; the error names the member that is wrong.
std::expected<ReleaseManifest, std::string> read_release_manifest(const nlohmann::json& manifest);

// The entry for this program: the caller's target key when given, else the first candidate key
// present (the dynamic shape's entry matches any key).
std::expected<PlatformEntry, std::string> choose_platform(const ReleaseManifest& manifest,
                                                          const std::optional<std::string>& target,
                                                          std::span<const std::string> candidate_keys);

}  // namespace quillet::updater
