// Checks the URL scope's glob matcher against a plain table-filling matcher: the first line of
// the input is the pattern, the rest the URL.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "services/opener/url_scope.h"

namespace {

bool reference_match(std::string_view pattern, std::string_view text) {
  // matches[i][j]: pattern from i matches text from j.
  std::vector<std::vector<bool>> matches(pattern.size() + 1, std::vector<bool>(text.size() + 1));
  matches[pattern.size()][text.size()] = true;
  for (size_t i = pattern.size(); i-- > 0;) {
    for (size_t j = text.size() + 1; j-- > 0;) {
      matches[i][j] = pattern[i] == '*'
                          ? matches[i + 1][j] || (j < text.size() && matches[i][j + 1])
                          : j < text.size() && pattern[i] == text[j] && matches[i + 1][j + 1];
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
  const std::string_view url = input.substr(newline + 1);
  if (quillet::opener::glob_matches(pattern, url) != reference_match(pattern, url)) std::abort();
  return 0;
}
