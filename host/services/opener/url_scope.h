#pragma once
// Which URLs the opener may hand to the desktop. A scope holds allow and deny glob patterns that
// are matched against the whole URL text exactly as the caller sent it: "*" matches any run of
// characters (including "/" and none at all), every other character, "?" included, matches itself,
// case-sensitively. The entries carry no program condition, so they match only requests that
// name no program to open the URL with.
//
// Threads: pure functions; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::opener {

struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The scope the program grants: mail, telephone and web links.
UrlScope default_url_scope();

// Deny entries first, then allow entries. Refusal: "Not allowed to open url <url>", with
// " with <program>" when one was named.
std::expected<void, std::string> check_url(const UrlScope& scope, std::string_view url,
                                           const std::optional<std::string>& with);

}  // namespace quillet::opener
