/*
 * Tests the window-placement file format. serialize_placement_file must write one exact
 * pretty-printed JSON form, and parse_placement_file must read back what it writes and skip
 * members with unknown names. Any faulty record must make parse_placement_file reject the whole
 * file. record_text and file_with build a compact file of two good records, "other" and "main",
 * and change or drop one member of "main", so each rejection case differs from a valid file by a
 * single edit. PlacementFlags::from_bits and read_placement_file's report of a missing file are
 * checked too.
 */
#include <gtest/gtest.h>

#include "services/window_state/placement_file.h"

namespace quillet::window_state {
namespace {

// The file as the program writes it after the card was moved from (880, 590) to (900, 600).
constexpr std::string_view kMovedCardFile = R"({
  "main": {
    "width": 350,
    "height": 275,
    "x": 900,
    "y": 600,
    "prev_x": 880,
    "prev_y": 590,
    "maximized": false,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  }
})";

// Fields in order: width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen,
// with the same values as kMovedCardFile.
const PlacementRecord kMovedCard{350, 275, 900, 600, 880, 590, false, true, false, false};

// The moved card's record as compact text, with member `name` given as `value` instead, or left
// out when `value` is empty.
std::string record_text(std::string_view name = {}, std::string_view value = {}) {
  std::string members;
  for (auto [member, valid] : {std::pair{"width", "350"}, {"height", "275"}, {"x", "900"}, {"y", "600"},
                               {"prev_x", "880"}, {"prev_y", "590"}, {"maximized", "false"},
                               {"visible", "true"}, {"decorated", "false"}, {"fullscreen", "false"}}) {
    // An empty value drops the named member; for example, record_text("fullscreen", "") yields
    // nine members. With no name given, no member matches, so all ten keep their valid text.
    if (member == name && value.empty()) continue;
    // The replacement is pasted in raw, so a value can also end the member and append more text,
    // as the duplicate-member case does with 900,"x":901.
    members += std::string(members.empty() ? "" : ",") + "\"" + member + "\":" +
               std::string(member == name ? value : valid);
  }
  return "{" + members + "}";
}

// A good record "other" beside the record "main" of record_text(name, value).
std::string file_with(std::string_view name, std::string_view value) {
  // A good "other" record sits beside the altered "main", so each rejection shows that one bad
  // record fails the whole parse, not just that record.
  return R"({"other":)" + record_text() + R"(,"main":)" + record_text(name, value) + "}";
}

TEST(PlacementFile, WritesTheExactPrettyForm) {
  EXPECT_EQ(serialize_placement_file({{"main", kMovedCard}}), kMovedCardFile);
  EXPECT_EQ(serialize_placement_file({}), "{}");
}

TEST(PlacementFile, ReadsWhatItWrites) {
  PlacementCache cache{
      {"main", kMovedCard},
      {"edge \"values\"", {4294967295u, 0, -2147483647 - 1, 2147483647, -1, 1, true, false, true, true}},
  };
  auto read = parse_placement_file(serialize_placement_file(cache));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, cache);
}

TEST(PlacementFile, IgnoresMembersWithOtherNamesWhateverTheyHold) {
  auto read = parse_placement_file(
      file_with("width", R"(350, "note": {"deep": [1, 2.5, {"width": -1}]}, "list": [[]], "z": null)"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->at("main"), kMovedCard);
}

TEST(PlacementFile, TheRejectionTablesBaseIsValid) {
  // With no name, file_with yields the unaltered base from which every rejection case is derived;
  // if the base did not parse, the rejections would prove nothing.
  auto read = parse_placement_file(file_with("", ""));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, (PlacementCache{{"main", kMovedCard}, {"other", kMovedCard}}));
}

struct RejectedFile {
  std::string what;
  std::string text;
};

class PlacementFileRejects : public testing::TestWithParam<RejectedFile> {};

TEST_P(PlacementFileRejects, TheWholeFile) {
  EXPECT_FALSE(parse_placement_file(GetParam().text).has_value()) << GetParam().text;
}

// Covers values that are out of range or of the wrong type, missing and repeated members or
// records, roots that are not objects, empty, torn and trailing text, and invalid UTF-8 in a
// label.
INSTANTIATE_TEST_SUITE_P(
    Faults, PlacementFileRejects,
    testing::Values(RejectedFile{"negative width", file_with("width", "-1")},
                    RejectedFile{"width as text", file_with("width", "\"350\"")},
                    RejectedFile{"width above 32 bits", file_with("width", "4294967296")},
                    RejectedFile{"x below 32 bits", file_with("x", "-2147483649")},
                    RejectedFile{"prev_y above 32 bits", file_with("prev_y", "2147483648")},
                    RejectedFile{"number beyond 64 bits", file_with("y", "18446744073709551616")},
                    RejectedFile{"fraction", file_with("height", "275.0")},
                    RejectedFile{"exponent", file_with("x", "9e2")},
                    RejectedFile{"flag as number", file_with("visible", "1")},
                    RejectedFile{"number as flag", file_with("x", "true")},
                    RejectedFile{"null member", file_with("fullscreen", "null")},
                    RejectedFile{"object member", file_with("maximized", "{}")},
                    RejectedFile{"list member", file_with("decorated", "[true]")},
                    RejectedFile{"missing member", file_with("fullscreen", "")},
                    RejectedFile{"member given twice", file_with("x", "900,\"x\":901")},
                    RejectedFile{"record given twice", R"({"main":)" + record_text() + R"(,"main":)" + record_text() + "}"},
                    RejectedFile{"record that is not an object", R"({"main": 5})"},
                    RejectedFile{"file that is a list", "[]"},
                    RejectedFile{"file that is a number", "7"},
                    RejectedFile{"empty file", ""},
                    RejectedFile{"torn file", std::string(kMovedCardFile.substr(0, 90))},
                    RejectedFile{"text after the object", std::string(kMovedCardFile) + " {}"},
                    RejectedFile{"bad UTF-8 in a label", "{\"\xff\":" + record_text() + "}"}),
    [](const auto& param_info) {
      std::string name;
      // gtest parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_'; for example, "width as text" becomes width_as_text.
      for (char c : param_info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(PlacementFlags, AcceptsTheSixAspectsOnly) {
  // 63 has all six low bits set, and 64 is the first value with a seventh bit, so 64 and anything
  // above it is refused with the number in the message.
  for (uint32_t bits : {0u, 1u, 17u, 63u}) EXPECT_TRUE(PlacementFlags::from_bits(bits).has_value()) << bits;
  for (uint32_t bits : {64u, 65u, 4294967295u}) {
    auto flags = PlacementFlags::from_bits(bits);
    ASSERT_FALSE(flags.has_value());
    EXPECT_EQ(flags.error(), "Invalid state flags bits: " + std::to_string(bits));
  }
}

TEST(PlacementFile, ReportsAMissingFileAsTheSystemSaysIt) {
  // The parent folder does not exist either, so the file cannot be there. The error has the form
  // "<system text> (os error N)", where N is the errno, 2 here.
  auto read = read_placement_file(std::filesystem::temp_directory_path() / "quillet-absent" / "absent.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillet::window_state
