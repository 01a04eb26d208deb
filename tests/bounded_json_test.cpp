// Bounded JSON reading: what is refused before anything recursive sees it.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/bounded_json.h"

namespace quillet {
namespace {

// Builds depth alternating layers around inner, with "[" at even levels and {"a": at odd ones,
// closed in reverse so each opener meets its partner; nested(3) gives [{"a":[1]}], three levels
// deep, and nested(0) gives just inner.
std::string nested(size_t depth, const std::string& inner = "1") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"a\":" : "[";
  text += inner;
  // Counting down with i-- > 0 visits depth-1 through 0, so the closers mirror the openers of the
  // first loop and a depth of zero adds none.
  for (size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

using Json = nlohmann::json;

// The refusal texts below show the order: 1000 is the byte limit of the whole text and 4 the
// deepest nesting allowed.
constexpr JsonBounds kBounds{1000, 4};

TEST(BoundedJson, ParsesWhatFitsAndRefusesWhatDoesNot) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: accepted
    // True where the refusal comes from the byte or depth limit rather than from a syntax error.
    bool beyond_bounds = false;
  };
  // The size cases count the two quotes: 998 x's plus quotes are exactly 1000 bytes and pass,
  // while 999 give 1001 and fail. "deep and broken" keeps only the first 13 characters of
  // nested(5), all five openers and nothing else, so the text is both too deep and unfinished, and
  // the depth refusal must win.
  const Case cases[] = {
      {"scalar", "17", ""},
      {"at the depth limit", nested(4), ""},
      {"one level too deep", nested(5), "the JSON text is nested deeper than 4 levels", true},
      {"brackets inside strings do not count", R"({"a": "[[[[[[[[[[", "b": [1]})", ""},
      {"at the size limit", "\"" + std::string(998, 'x') + "\"", ""},
      {"one byte too large", "\"" + std::string(999, 'x') + "\"", "the JSON text is larger than 1000 bytes", true},
      {"not JSON", "{\"a\": ", "syntax error"},
      {"deep and broken", nested(5).substr(0, 13), "nested deeper", true},
  };
  for (const Case& c : cases) {
    auto parsed = parse_bounded_json(c.text, kBounds);
    // An accepted text must give exactly the value an unbounded nlohmann parse gives, so the
    // limits never change what is read.
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text)) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      // Only a substring of the message is required, so a case need not spell out positions or the
      // library's wording.
      EXPECT_NE(parsed.error().message.find(c.error), std::string::npos) << c.name << ": " << parsed.error().message;
      EXPECT_EQ(parsed.error().beyond_bounds, c.beyond_bounds) << c.name;
    }
  }
}

// Receives a span of member names and accepts only the single name "rgba"; the "deeper" case below
// shows the same name under another member is not accepted.
bool pixel_lists(std::span<const std::string> names) {
  return names.size() == 1 && names[0] == "rgba";
}

TEST(BoundedJson, KeepsByteListsAsBytesOnlyWhereAskedAndWhileEveryEntryIsAByte) {
  struct Case {
    std::string name;
    std::string text;
    Json expected;  // byte lists as Json::binary
  };
  using Bytes = Json::binary_t::container_type;
  // A list becomes binary only where the predicate accepts its place and every entry is a whole
  // number from 0 to 255 written without fraction or exponent; any other entry keeps the whole
  // list as an ordinary array. With a duplicate member the surviving value is the one judged, so
  // [2, 300] stays a list, and an escaped name is matched after unescaping.
  const Case cases[] = {
      {"a byte list", R"({"rgba": [0, 1, 255]})", {{"rgba", Json::binary(Bytes{0, 1, 255})}}},
      {"an empty list", R"({"rgba": []})", {{"rgba", Json::binary(Bytes{})}}},
      {"a number above 255", R"({"rgba": [1, 256]})", {{"rgba", {1, 256}}}},
      {"a negative number", R"({"rgba": [1, -1, 2]})", {{"rgba", {1, -1, 2}}}},
      {"a fraction", R"({"rgba": [1, 2.5]})", {{"rgba", {1, 2.5}}}},
      {"a text", R"({"rgba": [1, "2"]})", {{"rgba", {1, "2"}}}},
      {"a list inside", R"({"rgba": [1, [2]]})", {{"rgba", {1, {2}}}}},
      {"another member", R"({"rgb": [1, 2]})", {{"rgb", {1, 2}}}},
      {"deeper", R"({"a": {"rgba": [1, 2]}})", {{"a", {{"rgba", {1, 2}}}}}},
      {"a later duplicate wins", R"({"rgba": [1], "rgba": [2, 300]})", {{"rgba", {2, 300}}}},
      // Numbers equal to a byte but written as fractions stay what they were written as.
      {"a whole fraction", R"({"rgba": [1, 255.0]})", {{"rgba", {1, 255.0}}}},
      {"an exponent", R"({"rgba": [1, 1e2]})", {{"rgba", {1, 100.0}}}},
      {"minus zero", R"({"rgba": [1, -0.0]})", {{"rgba", {1, -0.0}}}},
      {"an escaped member name", R"({"rgb\u0061": [1, 2]})", {{"rgba", Json::binary(Bytes{1, 2})}}},
      {"a list's text inside a text", R"({"s": "{\"rgba\": [1]", "rgba": [3]})",
       {{"s", R"({"rgba": [1])"}, {"rgba", Json::binary(Bytes{3})}}},
      {"brackets in a member name", R"({"x[": {"]": 1}, "rgba": [4,5]})",
       {{"x[", {{"]", 1}}}, {"rgba", Json::binary(Bytes{4, 5})}}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_bounded_json(c.text, kBounds, pixel_lists);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
    // Compared as text, where 255 and 255.0 differ as they do to the page.
    EXPECT_EQ(parsed->dump(), c.expected.dump()) << c.name;
  }
}

// A text with byte lists is refused with the words a reader without byte lists gives, positions
// included.
TEST(BoundedJson, RefusesMalformedTextAroundByteListsAsItWasGiven) {
  // Three ways to break the text after the byte list: a member without a value, a second value
  // after the document, and a trailing comma in the list itself.
  for (const std::string text : {R"({"rgba": [1, 2, 3], "x": })", R"({"rgba": [1, 2, 3]} [)", R"({"rgba": [1, 2,]})"}) {
    auto with_bytes = parse_bounded_json(text, kBounds, pixel_lists);
    auto without = parse_bounded_json(text, kBounds);
    ASSERT_FALSE(with_bytes) << text;
    ASSERT_FALSE(without) << text;
    // Both readers must word the error identically, positions included, so reading byte lists
    // leaves no trace in the message.
    EXPECT_EQ(with_bytes.error().message, without.error().message) << text;
  }
}

TEST(BoundedJson, RefusesAHundredThousandLevelsWithoutRecursing) {
  // The 10,000,000-byte limit leaves room for the whole text, so only the 64-level depth limit can
  // refuse it.
  auto parsed = parse_bounded_json(nested(100'000), {10'000'000, 64});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "the JSON text is nested deeper than 64 levels");
}

TEST(BoundedJson, ReadsATopLevelIntegerWhateverTheRest) {
  struct Case {
    std::string text;
    std::optional<int64_t> id;
  };
  // The member is found only at the top level and only as an integer that fits int64_t: a nested
  // "id" is ignored in favour of the top-level 9, a string or 18446744073709551615 gives nothing,
  // and so do an array at the top and empty text. A 100,000-level value before or after the
  // member, or text cut off after it, does not stop it being read.
  const Case cases[] = {
      {R"({"id": 7, "args": )" + nested(100'000) + "}", 7},
      {R"({"args": )" + nested(100'000) + R"(, "id": 8})", 8},
      {R"({"args": {"id": 3}, "id": 9})", 9},
      {R"({"args": {"id": 3}})", std::nullopt},
      {R"({"id": "7"})", std::nullopt},
      {R"({"id": 18446744073709551615})", std::nullopt},
      {R"([{"id": 7}])", std::nullopt},
      {R"({"id": 7, "cmd": )", 7},
      {"", std::nullopt},
  };
  // Only the first 40 characters name a failing case, since some texts run to 100,000 levels.
  for (const Case& c : cases) EXPECT_EQ(top_level_integer(c.text, "id"), c.id) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace quillet
