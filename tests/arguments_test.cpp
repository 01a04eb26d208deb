// The decoders behind the bridge's argument errors; the dispatch tests show the full messages.
#include <gtest/gtest.h>

#include "core/arguments.h"

namespace quillet {
namespace {

TEST(Decoders, AcceptEveryEffectNameAndNothingElse) {
  for (const char* name :
       {"appearanceBased", "light", "dark", "mediumLight", "ultraDark", "titlebar", "selection", "menu", "popover",
        "sidebar", "headerView", "sheet", "windowBackground", "hudWindow", "fullScreenUI", "tooltip",
        "contentBackground", "underWindowBackground", "underPageBackground", "mica", "micaDark", "micaLight",
        "tabbed", "tabbedDark", "tabbedLight", "blur", "acrylic"}) {
    auto effects = decode_effects({{"effects", {name}}});
    ASSERT_TRUE(effects && *effects) << name;
    EXPECT_EQ((*effects)->effects, std::vector<std::string>{name});
  }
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
    EXPECT_TRUE(effects.error().starts_with(reason)) << effects.error();
  }
  auto removed = decode_effects(nullptr);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->has_value());
}

TEST(Decoders, ReadBytesAsIntegersFrom0To255) {
  EXPECT_EQ(decode_bytes(Json::array({0, 255, 7})), (std::vector<uint8_t>{0, 255, 7}));
  EXPECT_EQ(decode_bytes(Json::array()), std::vector<uint8_t>{});
  const std::pair<Json, std::string> refused[] = {
      {Json::array({1, 256}), "invalid value: integer `256`, expected u8"},
      {Json::array({-1}), "invalid value: integer `-1`, expected u8"},
      {Json::array({"a"}), "invalid type: string \"a\", expected u8"},
      {Json::array({1.5}), "invalid type: floating point `1.5`, expected u8"},
      {Json::array({true}), "invalid type: boolean `true`, expected u8"},
      {{{"0", 1}}, "invalid type: map, expected a sequence of u8"},
  };
  for (const auto& [value, reason] : refused) EXPECT_EQ(decode_bytes(value).error(), reason) << value.dump();
}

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
  const Json refused_positions[] = {
      {{"Physical", {{"x", 2147483648LL}, {"y", 0}}}},
      {{"Logical", {{"x", -3e9}, {"y", 0}}}},
      {{"Logical", {{"x", 1}}}},
  };
  for (const Json& value : refused_positions) EXPECT_FALSE(decode_position(value)) << value.dump();
}

TEST(Decoders, TakeImagesAsHandlesOrPixelsOfTheRightSize) {
  EXPECT_EQ(std::get<uint32_t>(*decode_image(4)), 4u);
  auto pixels = decode_image({{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 1}, {"height", 2}});
  ASSERT_TRUE(pixels);
  EXPECT_EQ(std::get<shell::RgbaImage>(*pixels).height, 2u);
  EXPECT_EQ(decode_image("icon.png").error(), "expected RGBA image data, found a file path");
  EXPECT_EQ(decode_image(Json::array({1, 2, 3, 4})).error(), "expected RGBA image data, found raw bytes");
  EXPECT_EQ(decode_image(-1).error(), "invalid value: integer `-1`, expected u32");
}

TEST(RgbaImages, NeedWholePixelsThatFillTheSize) {
  struct Case {
    size_t bytes;
    uint32_t width, height;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {16384, 64, 64, ""},
      {16383, 64, 64, "The length of the `rgba` argument (16383) is not divisible by 4"},
      {16380, 64, 64, "The image of 64 x 64 pixels needs 4096 pixels, but 4095 were supplied"},
      {0, 0, 0, ""},
      {4, 65536, 65536, "The image of 65536 x 65536 pixels needs 4294967296 pixels, but 1 were supplied"},
  };
  for (const Case& c : cases) {
    auto image = make_rgba_image(std::vector<uint8_t>(c.bytes, 7), c.width, c.height);
    EXPECT_EQ(image ? "" : image.error(), c.error) << c.bytes;
  }
}

TEST(Arguments, NameTheKeyAndTheCommandInEveryError) {
  const Json args = {{"width", "64"}, {"flag", nullptr}};
  const Arguments arguments("set_tray_icon", args);
  EXPECT_EQ(arguments.required<uint32_t>("width", decode_u32).error(),
            "invalid args `width` for command `set_tray_icon`: invalid type: string \"64\", expected u32");
  EXPECT_EQ(arguments.required<uint32_t>("height", decode_u32).error(),
            "invalid args `height` for command `set_tray_icon`: missing field `height`");
  EXPECT_EQ(arguments.optional<bool>("flag", decode_bool).value(), std::nullopt);
  EXPECT_EQ(arguments.optional<bool>("other", decode_bool).value(), std::nullopt);
  EXPECT_EQ(Arguments("listen", Json::array()).required<bool>("x", decode_bool).error(),
            "invalid args `x` for command `listen`: missing field `x`");
}

}  // namespace
}  // namespace quillet
