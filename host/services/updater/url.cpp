/*
 * Wraps libcurl's URL API to check, normalise and split absolute URLs. Each function builds its
 * own CURLU handle, which a unique_ptr frees on every return, so calls share no state. Strings
 * from curl_url_get are copied, then released with curl_free.
 */
#include "services/updater/url.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include <curl/curl.h>

namespace quillet::updater {

std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
  // The text reaches libcurl through c_str(), where a NUL would end it early, so such text is
  // refused first.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("URL contains a NUL character"));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::unexpected(std::string("out of memory"));
  std::string owned(text);
  // CURLU_NON_SUPPORT_SCHEME lets a URL with a scheme this libcurl build cannot fetch still parse.
  // A failure answers curl_url_strerror's text.
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(code)));
  }
  char* normalised = nullptr;
  // Reading the whole URL back yields libcurl's normalised spelling of what was parsed.
  if (CURLUcode code = curl_url_get(handle.get(), CURLUPART_URL, &normalised, 0); code != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(code)));
  }
  std::string result(normalised);
  curl_free(normalised);
  return result;
}

std::string url_scheme(std::string_view url) {
  // Everything before the first colon. Text with no colon comes back whole.
  std::string scheme(url.substr(0, url.find(':')));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

std::optional<std::string> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  std::string owned(url);
  if (!handle || owned.find('\0') != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  for (auto [part, separator] : {std::pair{CURLUPART_SCHEME, "://"}, {CURLUPART_HOST, ":"}, {CURLUPART_PORT, ""}}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    origin += text;
    origin += separator;
    curl_free(text);
  }
  // Lower-casing makes two spellings of one scheme and host compare equal.
  std::ranges::transform(origin, origin.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

}  // namespace quillet::updater
