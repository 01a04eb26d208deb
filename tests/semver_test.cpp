/*
 * Checks the semantic version parser and its ordering. Text is split into major, minor, patch,
 * pre-release and build parts and printed back unchanged, and malformed text is refused. A
 * parameterised table then ranks pairs of versions. Those pairs show that build metadata takes
 * part in comparison here: a build ranks above none, numeric identifiers rank numerically and
 * below alphanumeric ones, and a pre-release still ranks below the plain release whatever its
 * build.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(SemanticVersion, ParsesAllParts) {
  auto version = parse_semantic_version("6.10.0-beta.1+build.007");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->major, 6u);
  EXPECT_EQ(version->minor, 10u);
  EXPECT_EQ(version->patch, 0u);
  EXPECT_EQ(version->pre_release, "beta.1");
  EXPECT_EQ(version->build, "build.007");
  EXPECT_EQ(to_string(*version), "6.10.0-beta.1+build.007");
}

// Each entry breaks one rule: missing or extra parts, a prefix, a leading zero in a number or in a
// numeric pre-release identifier, an empty identifier, a character outside the allowed set,
// surrounding space, or a major one past the 64-bit unsigned maximum.
TEST(SemanticVersion, RefusesMalformedText) {
  for (std::string_view text : {"", "6", "6.0", "6.0.0.0", "v6.0.0", "06.0.0", "6.0.0-", "6.0.0-beta..1",
                                "6.0.0-01", "6.0.0+", "6.0.0+a_b", "6.0.x", " 6.0.0", "6.0.0-beta.1+",
                                "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

TEST(SemanticVersion, AcceptsLargestNumbersAndLeadingZerosInBuildMetadata) {
  // 18446744073709551615 is 2^64 − 1, the largest part that fits. Build metadata "0001" keeps its
  // leading zeros, while pre-release "01" is refused above.
  auto version = parse_semantic_version("18446744073709551615.0.0+0001");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->major, 18446744073709551615u);
}

struct OrderCase {
  const char* lower;
  const char* higher;
};

class VersionPrecedence : public testing::TestWithParam<OrderCase> {};

TEST_P(VersionPrecedence, RanksLowerBelowHigher) {
  auto lower = parse_semantic_version(GetParam().lower);
  auto higher = parse_semantic_version(GetParam().higher);
  ASSERT_TRUE(lower && higher);
  // Both directions are checked, so a comparer that answers less whatever the order still fails.
  EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less);
  EXPECT_EQ(compare_versions(*higher, *lower), std::strong_ordering::greater);
}

// "beta.2" below "beta.11" needs numeric comparison of identifiers. "alpha" below "alpha.1" shows
// that a shorter identifier list ranks lower when all shared fields are equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionPrecedence,
    testing::Values(OrderCase{"6.0.0", "6.0.1"}, OrderCase{"6.0.9", "6.1.0"}, OrderCase{"6.9.9", "10.0.0"},
                    OrderCase{"6.0.0-beta.1", "6.0.0"}, OrderCase{"6.0.0-alpha", "6.0.0-alpha.1"},
                    OrderCase{"6.0.0-alpha.1", "6.0.0-alpha.beta"}, OrderCase{"6.0.0-beta.2", "6.0.0-beta.11"},
                    OrderCase{"6.0.0-rc.1", "6.0.0"}, OrderCase{"6.0.0", "6.0.0+1"},
                    OrderCase{"6.0.0+2", "6.0.0+10"}, OrderCase{"6.0.0+10", "6.0.0+build"},
                    OrderCase{"6.0.0+build", "6.0.0+build.1"}, OrderCase{"6.0.0-beta+9", "6.0.0"}));

TEST(SemanticVersion, EqualVersionsCompareEqual) {
  auto a = parse_semantic_version("6.0.0-beta.1+exp.sha.5114f85");
  auto b = parse_semantic_version("6.0.0-beta.1+exp.sha.5114f85");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::equal);
}

}  // namespace
}  // namespace quillet
