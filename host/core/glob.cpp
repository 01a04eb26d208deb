#include "core/glob.h"

namespace quillet {

bool glob_matches(std::string_view pattern, std::string_view text, QuestionMark question_mark) {
  // Greedy matching with one backtrack point: after a "*" fails further on, let it swallow one
  // more character. Linear in practice, never exponential.
  const auto matches_one = [&](char wanted, char seen) {
    return wanted == seen || (wanted == '?' && question_mark == QuestionMark::MatchesAnyOneCharacter);
  };
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && matches_one(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quillet
