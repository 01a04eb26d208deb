/*
 * Turns the update server's JSON answer into a ReleaseManifest and picks the download for this
 * program, with a strict RFC 3339 reader and writer for the publication date.
 * read_release_manifest reads the version, notes, pub_date and downloads in that order and stops
 * at the first member that is wrong, so the error names that member. Downloads are either a map of
 * platform entries or one top-level url and signature. choose_platform then works from the
 * ReleaseManifest alone, without the JSON.
 */
#include "services/updater/manifest.h"

#include <cstdio>

#include "core/try.h"
#include "services/updater/url.h"

namespace quillet::updater {
namespace {

using Json = nlohmann::json;

// Reads exactly count digits at text[at]; -1 when they are not all digits.
int digits_at(std::string_view text, size_t at, size_t count) {
  // The bounds check comes first, so a short text yields -1 rather than reading past its end.
  // "0042" at 0 with count 4 gives 42.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// 1900 is not a leap year; 2000 is.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12. parse_rfc3339 checks the month before it calls this, so the table is
  // never indexed out of range.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool matches_at(std::string_view text, size_t at, std::string_view choices) {
  // Returns false at the end of the text, so optional parts such as the fraction can be probed one
  // past the last character.
  return at < text.size() && choices.find(text[at]) != std::string_view::npos;
}

// A member that may be absent or null; anything else must be a string.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* name) {
  auto member = object.find(name);
  // Absent and null both give nullopt; a number or an object gives an error naming the member.
  if (member == object.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) return std::unexpected("invalid type: `" + std::string(name) + "` must be a string");
  return member->get<std::string>();
}

std::expected<std::string, std::string> checked_url(std::string url) {
  // Only the parse result is checked; the url text is returned unchanged.
  if (auto parsed = parse_absolute_url(url); !parsed) return std::unexpected("invalid value for `url`: " + parsed.error());
  return url;
}

std::expected<SemanticVersion, std::string> read_version(const Json& manifest) {
  auto member = manifest.find("version");
  // "name" is read only when "version" is absent. A "version" of null is not skipped; it fails the
  // string check.
  if (member == manifest.end()) member = manifest.find("name");
  if (member == manifest.end()) return std::unexpected(std::string("missing field `version`"));
  if (!member->is_string()) return std::unexpected(std::string("invalid type: `version` must be a string"));
  std::string_view text = member->get_ref<const std::string&>();
  // Every leading 'v' is dropped, so "v1.2.3" and "vv1.2.3" both parse as 1.2.3. A text of only
  // v's becomes empty, because npos is clamped to the size.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  auto version = parse_semantic_version(text);
  if (!version) return std::unexpected("invalid value for `version`: " + version.error());
  return version;
}

std::expected<PlatformEntries, std::string> read_platforms(const Json& platforms) {
  if (!platforms.is_object()) return std::unexpected(std::string("invalid type: `platforms` must be an object"));
  PlatformEntries entries;
  // The first bad entry ends the read, and the entries already read are discarded with the map.
  // Each entry needs a url and a signature, both strings, and the url must be absolute.
  for (const auto& [key, entry] : platforms.items()) {
    if (!entry.is_object()) return std::unexpected("invalid type: platform `" + key + "` must be an object");
    auto url = TRY(optional_string(entry, "url"));
    auto signature = TRY(optional_string(entry, "signature"));
    if (!url) return std::unexpected("missing field `url` in platform `" + key + "`");
    if (!signature) return std::unexpected("missing field `signature` in platform `" + key + "`");
    auto checked = TRY(checked_url(std::move(*url)));
    entries.emplace(key, PlatformEntry{std::move(checked), std::move(*signature)});
  }
  return entries;
}

std::expected<Downloads, std::string> read_downloads(const Json& manifest) {
  auto url = TRY(optional_string(manifest, "url"));
  // A top-level url is checked even when platforms decides the shape below, so a bad one also
  // fails the static shape.
  if (url) {
    TRY(checked_url(*url));
  }
  auto platforms = manifest.find("platforms");
  // A platforms member that is present and not null decides the shape; in that case the top-level
  // signature is never read.
  if (platforms != manifest.end() && !platforms->is_null()) return read_platforms(*platforms);
  auto signature = TRY(optional_string(manifest, "signature"));
  if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
  if (!signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

std::string quoted_list(std::span<const std::string> keys) {
  std::string list = "[";
  // Keys a and b give ["a", "b"]; no keys give [].
  for (size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  return list + "]";
}

}  // namespace

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
  Timestamp time;
  // Each field sits at a fixed offset: the date fills 0 to 9, the 'T' is at 10 and the time fills
  // 11 to 18. Only the fraction and the offset vary in length.
  time.year = digits_at(text, 0, 4);
  if (time.year < 0 || !matches_at(text, 4, "-")) return std::unexpected(std::string("the year could not be parsed"));
  time.month = digits_at(text, 5, 2);
  if (time.month < 1 || time.month > 12 || !matches_at(text, 7, "-")) return std::unexpected(std::string("the month is out of range"));
  time.day = digits_at(text, 8, 2);
  if (time.day < 1 || time.day > days_in_month(time.year, time.month)) return std::unexpected(std::string("the day is out of range"));
  if (!matches_at(text, 10, "Tt")) return std::unexpected(std::string("a `T` must separate the date from the time"));
  time.hour = digits_at(text, 11, 2);
  if (time.hour < 0 || time.hour > 23 || !matches_at(text, 13, ":")) return std::unexpected(std::string("the hour is out of range"));
  time.minute = digits_at(text, 14, 2);
  if (time.minute < 0 || time.minute > 59 || !matches_at(text, 16, ":")) return std::unexpected(std::string("the minute is out of range"));
  time.second = digits_at(text, 17, 2);
  // A second of 60 is refused.
  if (time.second < 0 || time.second > 59) return std::unexpected(std::string("the second is out of range"));
  size_t at = 19;
  if (matches_at(text, at, ".")) {
    size_t first_digit = ++at;
    // The n-th fraction digit is weighted by 10^(9-n), so ".25" gives 250000000 ns. After nine
    // digits the scale reaches 0, so further digits are accepted but add nothing.
    uint32_t scale = 100'000'000;
    while (matches_at(text, at, "0123456789")) {
      time.nanosecond += static_cast<uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first_digit) return std::unexpected(std::string("the fraction of a second has no digits"));
  }
  if (matches_at(text, at, "Zz")) {
    ++at;
  } else if (matches_at(text, at, "+-")) {
    // The offset takes exactly six characters (sign, HH, ':', MM): "+05:30" gives 330 and "-01:00"
    // gives -60.
    int hours = digits_at(text, at + 1, 2);
    int minutes = digits_at(text, at + 4, 2);
    if (hours < 0 || hours > 23 || !matches_at(text, at + 3, ":") || minutes < 0 || minutes > 59) {
      return std::unexpected(std::string("the offset from UTC is out of range"));
    }
    time.offset_minutes = (text[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
    at += 6;
  } else {
    return std::unexpected(std::string("the offset from UTC is missing"));
  }
  // Anything after the offset, even whitespace, fails the parse.
  if (at != text.size()) return std::unexpected(std::string("unexpected trailing characters"));
  return time;
}

std::string format_rfc3339(const Timestamp& time) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                             time.minute, time.second);
  // length is the count that snprintf wrote, 19 characters when the year has four digits.
  std::string formatted(text, static_cast<size_t>(length));
  if (time.nanosecond != 0) {
    std::snprintf(text, sizeof text, "%09u", time.nanosecond);
    std::string fraction(text);
    // Nine digits are printed and then the trailing zeros are trimmed: 250000000 gives ".25" and
    // 123000 gives ".000123".
    formatted += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
  }
  if (time.offset_minutes == 0) return formatted + "Z";
  int offset = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
  // The sign is written apart from the magnitude: -330 minutes gives "-05:30".
  std::snprintf(text, sizeof text, "%c%02d:%02d", time.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return formatted + text;
}

std::expected<ReleaseManifest, std::string> read_release_manifest(const Json& manifest) {
  if (!manifest.is_object()) return std::unexpected(std::string("invalid type: the release manifest must be a JSON object"));
  ReleaseManifest release;
  // Members are read in this order, so when several are wrong the error names the first of
  // version, notes, pub_date and downloads.
  auto version = TRY(read_version(manifest));
  release.version = std::move(version);
  auto notes = TRY(optional_string(manifest, "notes"));
  release.notes = std::move(notes);
  auto pub_date = TRY(optional_string(manifest, "pub_date"));
  if (pub_date) {
    auto time = parse_rfc3339(*pub_date);
    if (!time) return std::unexpected("invalid value for `pub_date`: " + time.error());
    release.pub_date = *time;
  }
  auto downloads = TRY(read_downloads(manifest));
  release.downloads = std::move(downloads);
  return release;
}

std::expected<PlatformEntry, std::string> choose_platform(const ReleaseManifest& manifest,
                                                          const std::optional<std::string>& target,
                                                          std::span<const std::string> candidate_keys) {
  // The dynamic shape's single entry is returned whatever the target or the candidates.
  if (const auto* entry = std::get_if<PlatformEntry>(&manifest.downloads)) return *entry;
  const auto& entries = std::get<PlatformEntries>(manifest.downloads);
  // A given target is the only key tried; the candidates are not a fallback for it.
  if (target) {
    auto found = entries.find(*target);
    if (found == entries.end()) {
      return std::unexpected("the platform `" + *target + "` was not found in the response `platforms` object");
    }
    return found->second;
  }
  // Candidates are tried in the caller's order, and the first one present wins.
  for (const std::string& key : candidate_keys) {
    if (auto found = entries.find(key); found != entries.end()) return found->second;
  }
  return std::unexpected("None of the fallback platforms `" + quoted_list(candidate_keys) +
                         "` were found in the response `platforms` object");
}

}  // namespace quillet::updater
