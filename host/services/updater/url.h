#pragma once
// Absolute-URL checks for endpoints, proxies and manifest addresses. Any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::updater {

// The URL in normalised form, or the URL parser's error text.
std::expected<std::string, std::string> parse_absolute_url(std::string_view text);

// The scheme of an absolute URL, lower case ("https").
std::string url_scheme(std::string_view url);

// Scheme, host and port of an absolute URL ("https://updates.example:443"), the port written even
// when it is the scheme's default; nothing for text that is no absolute URL. Two URLs of the same
// origin reach the same server.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace quillet::updater
