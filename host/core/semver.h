#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata): parsing and
// precedence. Pure functions; any thread.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillet {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // without the leading "-", empty when none
  std::string build;        // without the leading "+", empty when none
};

// Parses "major.minor.patch[-pre][+build]"; the error says what is wrong.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence of two versions.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

std::string to_string(const SemanticVersion& version);

}  // namespace quillet
