/*
 * Parses version texts into three numbers plus the raw pre-release and build texts, and orders two
 * parsed versions. parse_semantic_version splits off build metadata at the first "+", then the
 * pre-release at the first "-" of what remains, and checks each with check_identifiers. It then
 * requires exactly three numeric parts. compare_versions ranks by the numbers, then the
 * pre-release, then build metadata, and compare_identifier_lists orders both dotted lists.
 * to_string writes the fields back in the same layout.
 */
#include "core/semver.h"

#include "core/try.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace quillet {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Always yields at least one part: "" gives one empty part and "1..2" gives "1", "", "2", so
// callers catch empty segments by checking each part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::expected<uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected("empty " + std::string(what) + " version number");
  if (!is_digits(text)) return std::unexpected("invalid " + std::string(what) + " version number `" + std::string(text) + "`");
  // Only "0" itself may start with a zero, so "01" is refused.
  if (text.size() > 1 && text[0] == '0') {
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports result_out_of_range for digit strings above 18446744073709551615, such as a
  // twenty-digit major.
  if (error != std::errc{}) return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
  return value;
}

// Checks the dot-separated identifiers of a pre-release (numeric ones without leading zeros) or
// of build metadata (leading zeros allowed).
std::expected<void, std::string> check_identifiers(std::string_view text, bool pre_release) {
  std::string_view what = pre_release ? "pre-release" : "build metadata";
  for (std::string_view identifier : split_dots(text)) {
    if (identifier.empty()) return std::unexpected("empty identifier segment in " + std::string(what));
    if (!std::ranges::all_of(identifier, is_identifier_char)) {
      return std::unexpected("unexpected character in " + std::string(what) + " `" + std::string(identifier) + "`");
    }
    // Only all-digit identifiers count as numeric, so "0a" passes while "01" does not.
    if (pre_release && identifier.size() > 1 && identifier[0] == '0' && is_digits(identifier)) {
      return std::unexpected("invalid leading zero in pre-release identifier `" + std::string(identifier) + "`");
    }
  }
  return {};
}

// Identifier-wise order shared by pre-release and build metadata: numeric identifiers compare by
// value and rank below alphanumeric ones, which compare as ASCII text; a shorter list that is a
// prefix of the other ranks lower.
std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  auto left = split_dots(a);
  auto right = split_dots(b);
  for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    bool left_numeric = is_digits(left[i]);
    bool right_numeric = is_digits(right[i]);
    if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    if (left_numeric) {
      // Longer digit strings (without leading zeros) are larger numbers, at any length.
      std::string_view l = left[i].substr(std::min(left[i].find_first_not_of('0'), left[i].size()));
      std::string_view r = right[i].substr(std::min(right[i].find_first_not_of('0'), right[i].size()));
      if (auto by_length = l.size() <=> r.size(); by_length != 0) return by_length;
      if (auto by_digits = l <=> r; by_digits != 0) return by_digits;
    }
    // Also reached when two numeric identifiers have equal value, so "007" ranks below "7" as text
    // and the order stays strong.
    if (auto by_text = left[i] <=> right[i]; by_text != 0) return by_text;
  }
  return left.size() <=> right.size();
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  SemanticVersion version;
  // The "+" is taken first because build metadata may contain "-": in "1.0.0+build-5" no
  // pre-release is found.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    TRY(check_identifiers(version.build, false));
    text = text.substr(0, plus);
  }
  // The first "-" starts the pre-release, which may itself hold dashes: "1.0.0-rc-1" has
  // pre-release "rc-1".
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    TRY(check_identifiers(version.pre_release, true));
    text = text.substr(0, dash);
  }
  auto numbers = split_dots(text);
  if (numbers.size() != 3) {
    return std::unexpected("expected major.minor.patch, found `" + std::string(text) + "`");
  }
  auto major = TRY(parse_number(numbers[0], "major"));
  auto minor = TRY(parse_number(numbers[1], "minor"));
  auto patch = TRY(parse_number(numbers[2], "patch"));
  version.major = major;
  version.minor = minor;
  version.patch = patch;
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) return order;
  // A release ranks above its own pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Both have a pre-release here, because the case where only one has it returned above.
  if (!a.pre_release.empty()) {
    if (auto order = compare_identifier_lists(a.pre_release, b.pre_release); order != 0) return order;
  }
  // Build metadata settles what is otherwise equal, so a rebuild of the same version is still
  // told apart: no metadata ranks below any.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifier_lists(a.build, b.build);
}

std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace quillet
