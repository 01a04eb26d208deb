/*
 * Tests glob_matches against a table of patterns and texts, checking each case under both
 * QuestionMark modes. A second test checks that a pattern built to force heavy backtracking still
 * returns false.
 */
#include "core/glob.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(GlobMatches, StarMatchesAnyRunAndQuestionMarkFollowsTheCallersRule) {
  struct Case {
    const char* pattern;
    const char* text;
    bool literal_question_mark;  // the URL rule
    bool wildcard_question_mark;  // the window label rule
  };
  // Each row gives the expected result under MatchesItself and then under MatchesAnyOneCharacter.
  // "[a]" shows that brackets match only themselves, and "tel:*" against "TEL:1" shows that
  // matching is case-sensitive.
  const Case cases[] = {
      {"https://*", "https://", true, true},
      {"https://*", "https://a/b/c?d#e", true, true},
      {"*", "", true, true},
      {"a*b*c", "abc", true, true},
      {"a*b*c", "a-b-b-c", true, true},
      {"a*b*c", "a-b-b-", false, false},
      {"a*c", "ab", false, false},
      {"**", "x", true, true},
      {"?", "x", false, true},
      {"?", "?", true, true},
      {"?", "", false, false},
      {"ma?n", "main", false, true},
      {"https://x/?a", "https://x/?a", true, true},
      {"*?", "", false, false},
      {"[a]", "a", false, false},
      {"[a]", "[a]", true, true},
      {"tel:*", "TEL:1", false, false},
      {"abc", "abcd", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text, QuestionMark::MatchesItself), c.literal_question_mark)
        << c.pattern << " ~ " << c.text;
    EXPECT_EQ(glob_matches(c.pattern, c.text, QuestionMark::MatchesAnyOneCharacter), c.wildcard_question_mark)
        << c.pattern << " ~ " << c.text;
  }
}

TEST(GlobMatches, ManyStarsStayFast) {
  // 50 stars, 50 'a' and a final 'b' against 5000 'a' can never match, because the text has no
  // 'b'. The test relies on the call returning instead of trying every way to split the text among
  // the stars.
  const std::string pattern = std::string(50, '*') + std::string(50, 'a') + "b";
  EXPECT_FALSE(glob_matches(pattern, std::string(5000, 'a'), QuestionMark::MatchesItself));
  EXPECT_FALSE(glob_matches(pattern, std::string(5000, 'a'), QuestionMark::MatchesAnyOneCharacter));
}

}  // namespace
}  // namespace quillet
