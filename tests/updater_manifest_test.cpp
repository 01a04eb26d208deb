/*
 * Checks read_release_manifest on the static shape, with a platforms map, and on the dynamic
 * shape, with url and signature at the top level, together with its error messages, RFC 3339
 * parsing and formatting of pub_date, and how choose_platform picks an entry by an explicit target
 * or by an ordered list of candidate keys.
 */
#include "services/updater/manifest.h"

#include <gtest/gtest.h>

namespace quillet::updater {
namespace {

using Json = nlohmann::json;

const Json kEntry = {{"url", "https://updates.example/q.AppImage"}, {"signature", "c2ln"}};

TEST(ReleaseManifest, ReadsTheStaticShape) {
  // When platforms is present, the top-level url is not used and unknown keys are ignored.
  auto release = read_release_manifest({{"version", "v6.1.0"},
                                        {"notes", "Fixes"},
                                        {"pub_date", "2024-02-12T10:00:00Z"},
                                        {"url", "https://ignored.example/x"},
                                        {"platforms", {{"linux-x86_64", kEntry}}},
                                        {"unknown", 1}});
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(to_string(release->version), "6.1.0");
  EXPECT_EQ(release->notes, "Fixes");
  ASSERT_TRUE(release->pub_date);
  EXPECT_EQ(format_rfc3339(*release->pub_date), "2024-02-12T10:00:00Z");
  const auto& entries = std::get<PlatformEntries>(release->downloads);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at("linux-x86_64").url, "https://updates.example/q.AppImage");
  EXPECT_EQ(entries.at("linux-x86_64").signature, "c2ln");
}

TEST(ReleaseManifest, ReadsTheDynamicShapeAndNameForVersion) {
  // With no version key, name supplies the version; both leading v's are accepted here, and a null
  // notes counts as absent.
  auto release = read_release_manifest({{"name", "vv6.1.0"}, {"url", "https://u.example/q"}, {"signature", "s"},
                                        {"notes", nullptr}});
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(to_string(release->version), "6.1.0");
  EXPECT_FALSE(release->notes);
  EXPECT_FALSE(release->pub_date);
  EXPECT_EQ(std::get<PlatformEntry>(release->downloads).url, "https://u.example/q");
}

TEST(ReleaseManifest, NamesWhatIsWrong) {
  struct Case {
    Json manifest;
    std::string error_start;
  };
  const Json dynamic = {{"version", "6.1.0"}, {"url", "https://u.example/q"}, {"signature", "s"}};
  // Each case starts from a valid dynamic manifest and changes or removes one field, so the error
  // can only come from that field.
  auto with = [&](const char* key, Json value) {
    Json changed = dynamic;
    changed[key] = std::move(value);
    return changed;
  };
  auto without = [&](const char* key) {
    Json changed = dynamic;
    changed.erase(key);
    return changed;
  };
  // Only a prefix is compared, because the value errors go on to describe the parser's complaint.
  const Case cases[] = {
      {Json::array(), "invalid type: the release manifest must be a JSON object"},
      {without("version"), "missing field `version`"},
      {with("version", 610), "invalid type: `version` must be a string"},
      {with("version", "6.1"), "invalid value for `version`: "},
      {with("version", "version6.1.0"), "invalid value for `version`: "},
      {with("pub_date", "12 Feb 2024"), "invalid value for `pub_date`: "},
      {with("pub_date", "2024-02-30T10:00:00Z"), "invalid value for `pub_date`: "},
      {with("notes", 3), "invalid type: `notes` must be a string"},
      {without("url"), "the `url` field was not set on the updater response"},
      {without("signature"), "the `signature` field was not set on the updater response"},
      {with("url", "not a url"), "invalid value for `url`: "},
      {with("platforms", {{"linux-x86_64", {{"url", "https://u.example/q"}}}}), "missing field `signature` in platform `linux-x86_64`"},
      {with("platforms", {{"linux-x86_64", {{"signature", "s"}}}}), "missing field `url` in platform `linux-x86_64`"},
      {with("platforms", {{"linux-x86_64", {{"url", "/relative"}, {"signature", "s"}}}}), "invalid value for `url`: "},
      {with("platforms", Json::array()), "invalid type: `platforms` must be an object"},
      {[&] {
         // Platforms are valid here, yet a malformed top-level url is still rejected, unlike the
         // valid one that the static shape ignores.
         Json changed = with("platforms", {{"linux-x86_64", kEntry}});
         changed["url"] = "::bad";
         return changed;
       }(),
       "invalid value for `url`: "},
  };
  for (const auto& test : cases) {
    auto release = read_release_manifest(test.manifest);
    ASSERT_FALSE(release) << test.manifest.dump();
    EXPECT_TRUE(release.error().starts_with(test.error_start)) << test.manifest.dump() << " -> " << release.error();
  }
}

TEST(Rfc3339, ParsesAndWritesBackTheSameInstant) {
  // Lower-case t and z are accepted, trailing fraction zeros are dropped (.250 becomes .25),
  // nanoseconds are kept and +00:00 is written as Z.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-02-12T10:00:00Z", "2024-02-12T10:00:00Z"},
      {"2024-02-12t10:00:00z", "2024-02-12T10:00:00Z"},
      {"2024-02-29T23:59:59.250+02:00", "2024-02-29T23:59:59.25+02:00"},
      {"2024-02-12T10:00:00.000000001-05:30", "2024-02-12T10:00:00.000000001-05:30"},
      {"2024-02-12T10:00:00+00:00", "2024-02-12T10:00:00Z"},
  };
  for (const auto& [text, written] : cases) {
    auto time = parse_rfc3339(text);
    ASSERT_TRUE(time) << text << ": " << time.error();
    EXPECT_EQ(format_rfc3339(*time), written);
  }
}

TEST(Rfc3339, RefusesOtherForms) {
  // Rejected: missing time or offset, a space separator, 29 February in a non-leap year, month 13,
  // hour 24, minute 60, an empty fraction, a one-digit offset hour, trailing text and a one-digit
  // month.
  for (const char* text : {"", "2024-02-12", "2024-02-12T10:00:00", "2024-02-12 10:00:00Z", "2023-02-29T10:00:00Z",
                           "2024-13-01T10:00:00Z", "2024-02-12T24:00:00Z", "2024-02-12T10:60:00Z", "2024-02-12T10:00:00.Z",
                           "2024-02-12T10:00:00+2:00", "2024-02-12T10:00:00Zjunk", "2024-2-12T10:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(PlatformChoice, FollowsTargetAndCandidateKeys) {
  auto manifest = [](Json platforms) {
    return *read_release_manifest({{"version", "6.1.0"}, {"platforms", std::move(platforms)}});
  };
  const std::vector<std::string> windows_keys = {"windows-x86_64-nsis", "windows-x86_64"};
  const Json other = {{"url", "https://updates.example/other"}, {"signature", "o"}};

  // With no target, the first candidate key present in platforms wins, in list order.
  auto generic = choose_platform(manifest({{"windows-x86_64", kEntry}}), std::nullopt, windows_keys);
  ASSERT_TRUE(generic) << generic.error();
  EXPECT_EQ(generic->url, kEntry["url"]);

  // Both keys are present, and the nsis-specific one comes first in the list, so it beats the
  // generic entry.
  auto specific = choose_platform(manifest({{"windows-x86_64", other}, {"windows-x86_64-nsis", kEntry}}), std::nullopt, windows_keys);
  ASSERT_TRUE(specific);
  EXPECT_EQ(specific->url, kEntry["url"]);

  auto none = choose_platform(manifest({{"windows-x86_64-msi", kEntry}}), std::nullopt, windows_keys);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
            "`platforms` object");

  // A target is looked up alone; the candidate keys are then not consulted.
  auto targeted = choose_platform(manifest({{"windows-x86_64-msi", kEntry}}), "windows-x86_64-msi", windows_keys);
  ASSERT_TRUE(targeted);
  auto missing = choose_platform(manifest({{"windows-x86_64", kEntry}}), "windows-x86_64-msi", windows_keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the platform `windows-x86_64-msi` was not found in the response `platforms` object");

  auto dynamic = read_release_manifest({{"version", "6.1.0"}, {"url", "https://u.example/q"}, {"signature", "s"}});
  // The dynamic shape has a single entry, so every target, and none at all, yields it.
  for (const std::optional<std::string>& target : {std::optional<std::string>(), std::optional<std::string>("anything")}) {
    auto chosen = choose_platform(*dynamic, target, windows_keys);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->url, "https://u.example/q");
  }
}

}  // namespace
}  // namespace quillet::updater
