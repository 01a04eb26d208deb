/*
 * Checks a URL against allow and deny glob patterns and builds the refusal text; the default scope
 * allows mail, telephone and web links and denies nothing.
 */
#include "services/opener/url_scope.h"

#include <algorithm>

#include "core/glob.h"

namespace quillet::opener {

UrlScope default_url_scope() { return {{"mailto:*", "tel:*", "http://*", "https://*"}, {}}; }

std::expected<void, std::string> check_url(const UrlScope& scope, std::string_view url,
                                           const std::optional<std::string>& with) {
  // Entries without a program condition match only requests that name no program.
  const auto matches = [&](const std::string& pattern) { return !with && glob_matches(pattern, url, QuestionMark::MatchesItself); };
  // A deny match outranks any allow match, and an empty allow list refuses every URL. Because the
  // lambda misses whenever a program is named, every such request is refused.
  const bool allowed = std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches);
  if (allowed) return {};
  std::string refusal = "Not allowed to open url " + std::string(url);
  if (with) refusal += " with " + *with;
  return std::unexpected(refusal);
}

}  // namespace quillet::opener
