#pragma once
// Glob matching over a whole text: "*" matches any run of characters (including "/" and none at
// all); every other character matches itself, case-sensitively. Whether "?" is a wildcard is the
// caller's choice: window labels cannot hold a "?", so there it stands for one character; URLs
// carry a literal "?" before their query, so there it must match only itself.
//
// Threads: pure function; any thread.

#include <string_view>

namespace quillet {

enum class QuestionMark { MatchesItself, MatchesAnyOneCharacter };

bool glob_matches(std::string_view pattern, std::string_view text, QuestionMark question_mark);

}  // namespace quillet
