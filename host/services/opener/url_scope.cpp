#include "services/opener/url_scope.h"

#include <algorithm>

namespace quillet::opener {

UrlScope default_url_scope() { return {{"mailto:*", "tel:*", "http://*", "https://*"}, {}}; }

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: after a "*" fails further on, let it swallow one
  // more character. Linear in practice, never exponential.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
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

std::expected<void, std::string> check_url(const UrlScope& scope, std::string_view url,
                                           const std::optional<std::string>& with) {
  // Entries without a program condition match only requests that name no program.
  const auto matches = [&](const std::string& pattern) { return !with && glob_matches(pattern, url); };
  const bool allowed = std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches);
  if (allowed) return {};
  std::string refusal = "Not allowed to open url " + std::string(url);
  if (with) refusal += " with " + *with;
  return std::unexpected(refusal);
}

}  // namespace quillet::opener
