#pragma once
// Absolute-URL checks for endpoints, proxies and manifest addresses. Any thread.

#include <expected>
#include <string>
#include <string_view>

namespace quillet::updater {

// The URL in normalised form, or the URL parser's error text.
std::expected<std::string, std::string> parse_absolute_url(std::string_view text);

// The scheme of an absolute URL, lower case ("https").
std::string url_scheme(std::string_view url);

}  // namespace quillet::updater
