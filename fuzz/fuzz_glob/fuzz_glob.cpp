// Checks the glob matcher against a plain table-filling matcher, under both rules for "?": the
// first line of the input is the pattern, the rest the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/glob.h"

namespace {

using quillet::QuestionMark;

bool reference_match(std::string_view pattern, std::string_view text, QuestionMark question_mark) {
  const auto one = [&](char wanted, char seen) {
    return wanted == seen || (wanted == '?' && question_mark == QuestionMark::MatchesAnyOneCharacter);
  };
  // matches[i][j]: pattern from i matches text from j.
  std::vector<std::vector<bool>> matches(pattern.size() + 1, std::vector<bool>(text.size() + 1));
  matches[pattern.size()][text.size()] = true;
  for (size_t i = pattern.size(); i-- > 0;) {
    for (size_t j = text.size() + 1; j-- > 0;) {
      matches[i][j] = pattern[i] == '*'
                          ? matches[i + 1][j] || (j < text.size() && matches[i][j + 1])
                          : j < text.size() && one(pattern[i], text[j]) && matches[i + 1][j + 1];
    }
  }
  return matches[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos || size > 1024) return 0;
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view text = input.substr(newline + 1);
  for (QuestionMark rule : {QuestionMark::MatchesItself, QuestionMark::MatchesAnyOneCharacter}) {
    if (quillet::glob_matches(pattern, text, rule) != reference_match(pattern, text, rule)) std::abort();
  }
  return 0;
}
