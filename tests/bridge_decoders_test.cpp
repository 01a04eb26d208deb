// The decoders of the bridge's window and event arguments; the dispatch tests show the full messages.
#include <gtest/gtest.h>

#include "bridge/decoders.h"

namespace quillet {
namespace {

// The names are matched exactly as written; each must decode alone to a list holding just that
// name.
TEST(Decoders, AcceptEveryEffectNameAndNothingElse) {
  for (const char* name :
       {"appearanceBased", "light", "dark", "mediumLight", "ultraDark", "titlebar", "selection", "menu", "popover",
        "sidebar", "headerView", "sheet", "windowBackground", "hudWindow", "fullScreenUI", "tooltip",
        "contentBackground", "underWindowBackground", "underPageBackground", "mica", "micaDark", "micaLight",
        "tabbed", "tabbedDark", "tabbedLight", "blur", "acrylic"}) {
    auto effects = decode_effects({{"effects", {name}}});
    // The result holds an optional inside: success with a value for a list of effects, and, as the
    // null case below shows, success with no value for null.
    ASSERT_TRUE(effects && *effects) << name;
    EXPECT_EQ((*effects)->effects, std::vector<std::string>{name});
  }
  // The refusals cover a name in the wrong case, a number in place of a name, a string in place of
  // a list, a missing list, an unknown state, a color of three numbers and a boolean in place of
  // the whole object.
  const std::pair<Json, std::string> refused[] = {
      {{{"effects", {"Mica"}}}, "`effects`: unknown variant `Mica`"},
      {{{"effects", {1}}}, "`effects`: invalid type: integer `1`, expected an effect name"},
      {{{"effects", "mica"}}, "`effects`: invalid type: string \"mica\", expected a sequence of effect names"},
      {Json::object(), "missing field `effects`"},
      {{{"effects", {"mica"}}, {"state", "sleepy"}}, "`state`: unknown variant `sleepy`"},
      {{{"effects", {"mica"}}, {"color", {1, 2, 3}}}, "`color`: invalid type: sequence, expected a color [r, g, b, a]"},
      {true, "invalid type: boolean `true`, expected window effects or null"},
  };
  for (const auto& [value, reason] : refused) {
    auto effects = decode_effects(value);
    ASSERT_FALSE(effects) << value.dump();
    // Checked as a prefix, since a refusal may carry more text after the reason, such as the names
    // it expected.
    EXPECT_TRUE(effects.error().starts_with(reason)) << effects.error();
  }
  auto removed = decode_effects(nullptr);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->has_value());
}

// Logical sizes keep fractions, physical sizes take the whole unsigned 32-bit range up to
// 4294967295, and physical positions take the signed 32-bit range from -2147483648 to 2147483647.
TEST(Decoders, KeepSizesAndPositionsWithinWhatThePlatformCanHold) {
  using shell::LogicalSize, shell::PhysicalSize, shell::PhysicalPosition;
  auto logical = decode_size({{"Logical", {{"width", 320.5}, {"height", 288}}}});
  ASSERT_TRUE(logical);
  EXPECT_EQ(std::get<LogicalSize>(*logical).width, 320.5);
  auto physical = decode_size({{"Physical", {{"width", 4294967295u}, {"height", 0}}}});
  ASSERT_TRUE(physical);
  EXPECT_EQ(std::get<PhysicalSize>(*physical), (PhysicalSize{4294967295u, 0}));
  auto position = decode_position({{"Physical", {{"x", -2147483648LL}, {"y", 2147483647}}}});
  ASSERT_TRUE(position);
  EXPECT_EQ(std::get<PhysicalPosition>(*position), (PhysicalPosition{-2147483648, 2147483647}));

  // Refused: a negative logical width, a width of 1e300, 4294967296 (one past the unsigned 32-bit
  // maximum), a fractional physical width, both variants at once, a variant whose body is not an
  // object, and an array.
  const Json refused_sizes[] = {
      {{"Logical", {{"width", -1}, {"height", 2}}}},
      {{"Logical", {{"width", 1e300}, {"height", 2}}}},
      {{"Physical", {{"width", 4294967296}, {"height", 2}}}},
      {{"Physical", {{"width", 2.5}, {"height", 2}}}},
      {{"Logical", {{"width", 1}, {"height", 2}}}, {"Physical", {{"width", 1}, {"height", 2}}}},
      {{"Logical", 5}},
      Json::array({1, 2}),
  };
  for (const Json& value : refused_sizes) EXPECT_FALSE(decode_size(value)) << value.dump();
  // 2147483648 is one past the signed 32-bit maximum; a logical x of -3e9 is refused too though
  // logical values may be fractional, and a position without y is incomplete.
  const Json refused_positions[] = {
      {{"Physical", {{"x", 2147483648LL}, {"y", 0}}}},
      {{"Logical", {{"x", -3e9}, {"y", 0}}}},
      {{"Logical", {{"x", 1}}}},
  };
  for (const Json& value : refused_positions) EXPECT_FALSE(decode_position(value)) << value.dump();
}

TEST(Decoders, TakeImagesAsHandlesOrPixelsOfTheRightSize) {
  // An unsigned integer is taken as the handle of an image already held.
  EXPECT_EQ(std::get<uint32_t>(*decode_image(4)), 4u);
  // Eight bytes are two RGBA pixels of four bytes each, matching width 1 times height 2.
  auto pixels = decode_image({{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 1}, {"height", 2}});
  ASSERT_TRUE(pixels);
  EXPECT_EQ(std::get<shell::RgbaImage>(*pixels).height, 2u);
  // A string is refused as a file path and a bare array as raw bytes: pixels must come with their
  // width and height.
  EXPECT_EQ(decode_image("icon.png").error(), "expected RGBA image data, found a file path");
  EXPECT_EQ(decode_image(Json::array({1, 2, 3, 4})).error(), "expected RGBA image data, found raw bytes");
  EXPECT_EQ(decode_image(-1).error(), "invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace quillet
