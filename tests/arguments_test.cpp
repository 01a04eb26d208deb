// The shared decoders behind every argument error; the dispatch tests show the full messages.
#include <gtest/gtest.h>

#include "core/arguments.h"

namespace quillet {
namespace {

// Each array element must be an integer from 0 to 255. Out-of-range integers (256, -1) give
// "invalid value", while strings, floats and booleans give "invalid type". A JSON object is
// refused as a whole, not element by element. An empty array decodes to an empty vector, not an
// error.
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
  // Streaming value.dump() tags a failing case with the input that produced it.
  for (const auto& [value, reason] : refused) EXPECT_EQ(decode_bytes(value).error(), reason) << value.dump();
}

TEST(RgbaImages, NeedWholePixelsThatFillTheSize) {
  struct Case {
    size_t bytes;
    uint32_t width, height;
    std::string error;  // empty: accepted
  };
  // Bytes must first divide by 4 and then give exactly width times height pixels. For example,
  // 16380 bytes pass the first check but give 4095 pixels, not 4096. In the last case, 65536 x
  // 65536 is 4294967296, which is more than uint32_t holds, and the message prints it in full.
  // Zero bytes with a 0 x 0 size are accepted.
  const Case cases[] = {
      {16384, 64, 64, ""},
      {16383, 64, 64, "The length of the `rgba` argument (16383) is not divisible by 4"},
      {16380, 64, 64, "The image of 64 x 64 pixels needs 4096 pixels, but 4095 were supplied"},
      {0, 0, 0, ""},
      {4, 65536, 65536, "The image of 65536 x 65536 pixels needs 4294967296 pixels, but 1 were supplied"},
  };
  for (const Case& c : cases) {
    auto image = make_rgba_image({std::vector<uint8_t>(c.bytes, 7), c.width, c.height});
    // An accepted image maps to "" so one comparison covers both outcomes.
    EXPECT_EQ(image ? "" : image.error(), c.error) << c.bytes;
  }
}

TEST(Arguments, NameTheKeyAndTheCommandInEveryError) {
  // "width" holds a string where a number is expected, and "flag" holds JSON null, so the type
  // error and the absent-value paths are both exercised.
  const Json args = {{"width", "64"}, {"flag", nullptr}};
  const Arguments arguments("set_tray_icon", args);
  EXPECT_EQ(arguments.required<uint32_t>("width", decode_u32).error(),
            "invalid args `width` for command `set_tray_icon`: invalid type: string \"64\", expected u32");
  EXPECT_EQ(arguments.required<uint32_t>("height", decode_u32).error(),
            "invalid args `height` for command `set_tray_icon`: missing field `height`");
  // For optional, a null value reads the same as a missing key: an empty optional, not an error.
  EXPECT_EQ(arguments.optional<bool>("flag", decode_bool).value(), std::nullopt);
  EXPECT_EQ(arguments.optional<bool>("other", decode_bool).value(), std::nullopt);
  // Arguments that are an array, not an object, report the key as missing rather than giving a
  // type error.
  EXPECT_EQ(Arguments("listen", Json::array()).required<bool>("x", decode_bool).error(),
            "invalid args `x` for command `listen`: missing field `x`");
}

}  // namespace
}  // namespace quillet
