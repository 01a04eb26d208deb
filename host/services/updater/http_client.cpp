/*
 * Performs a GET with libcurl, following redirects by hand so each hop gets its own header list
 * and its share of the timeout. http_get builds two header lists, one with the origin headers for
 * the first URL's origin and one without, then calls get_once for each hop on a single easy
 * handle. get_once points libcurl's callbacks at a Transfer on its stack. on_header_line keeps the
 * reason phrase of the latest status line. on_body_data reads the status and length on the first
 * chunk, skips bodies of non-2xx answers and applies the size limit before handing chunks on.
 */
#include "services/updater/http_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "core/try.h"
#include "services/updater/url.h"

namespace quillet::updater {
namespace {

// The state one request shares with its header and body callbacks; get_once makes a fresh one for
// each hop.
struct Transfer {
  const BodyChunkHandler* on_chunk = nullptr;
  CURL* handle = nullptr;
  uint64_t max_body_bytes = UINT64_MAX;
  HttpResponseHead head;
  uint64_t received = 0;
  bool skipped_body = false;  // the status was not 2xx, so the body was not read
  std::optional<std::string> refused;  // why the body was cut off
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Every response of a redirect chain starts with a status line; the last one counts.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Cleared on every status line, so a reason from an interim response that ended in an earlier
    // header block does not stay.
    transfer->head.reason.clear();
    size_t code_start = line.find(' ');
    // For "HTTP/1.1 404 Not Found\r\n" the spaces sit at 8 and 12, giving "Not Found" once the
    // line end is trimmed. "HTTP/2 200\r\n" has no second space, so the reason stays empty.
    size_t reason_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    if (reason_start != std::string_view::npos) {
      std::string_view reason = line.substr(reason_start + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
      transfer->head.reason = reason;
    }
  }
  // Answering less than size * count would make libcurl abort the transfer.
  return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // A status of 0 marks the first chunk of this request; the head is read from libcurl once,
  // before any chunk is handed on.
  if (transfer->head.status == 0) {
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &transfer->head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer->head.content_length = static_cast<uint64_t>(length);
  }
  if (!is_success(transfer->head.status)) {
    transfer->skipped_body = true;
    // The abort makes curl_easy_perform answer CURLE_WRITE_ERROR, which get_once accepts because
    // skipped_body is set.
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->received += size * count;
  // A stated length beyond the limit ends the transfer at the first chunk.
  if (std::max(transfer->received, transfer->head.content_length.value_or(0)) > transfer->max_body_bytes) {
    transfer->refused = "the response body is larger than the limit of " + std::to_string(transfer->max_body_bytes) + " bytes";
    return CURL_WRITEFUNC_ERROR;
  }
  (*transfer->on_chunk)(transfer->head, {reinterpret_cast<const uint8_t*>(data), size * count});
  return size * count;
}

// The characters of an HTTP token, the only ones a header name may use.
bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void initialise_curl_once() {
  static std::once_flag once;
  // curl_global_init must run once before any handle is made, and call_once guards it across
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlHeaders = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::expected<CurlHeaders, std::string> header_list(const HeaderList& headers) {
  CurlHeaders list(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : headers) {
    TRY(validate_header(name, value));
    // "Name;" is libcurl's way of sending a header whose value is empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (!extended) return std::unexpected(std::string("out of memory"));
    (void)list.release();
    list.reset(extended);
  }
  return list;
}

void apply_options(CURL* handle, const HttpOptions& options) {
  // Keeps libcurl from using signals for timeouts, which matters because requests run on worker
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Only http and https are allowed, for the first URL and for every redirect target.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by http_get itself, which decides the headers of each hop.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Installers are large; bigger reads mean fewer callbacks and progress events (as the curl
  // command does).
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 100L * 1024);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect_timeout.count()));
  // Together with the next option: less than min_bytes_per_second for stall_time seconds in a row
  // aborts the transfer.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.limits.min_bytes_per_second));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.limits.stall_time.count()));
  if (options.proxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, options.proxy->c_str());
    // A given proxy carries every request; NO_PROXY in the environment does not apply to it.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  }
  if (options.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
  // 2 checks that the certificate names the host; 0 skips that check.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
}

constexpr int kMaxRedirects = 10;

// Only these statuses, with a Location header, lead to another hop; any other status ends the
// chain with its head.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// One request of a redirect chain; the answer is its head, or libcurl's description of the fault.
std::expected<HttpResponseHead, std::string> get_once(CURL* handle, const std::string& url, uint64_t max_body_bytes,
                                                      std::optional<std::chrono::milliseconds> time_left,
                                                      const BodyChunkHandler& on_chunk, curl_slist* headers) {
  Transfer transfer;
  transfer.on_chunk = &on_chunk;
  transfer.handle = handle;
  transfer.max_body_bytes = max_body_bytes;
  // The buffer lives on this stack frame, so it is unhooked from the handle right after the
  // transfer, because the handle outlives the call.
  char error_text[CURL_ERROR_SIZE] = {};
  if (time_left) {
    // A chain that has already used up its timeout fails before sending anything.
    if (time_left->count() <= 0) return std::unexpected(std::string("Operation timed out"));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left->count()));
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  // A write error caused only by skipping a non-2xx body is no failure; the caller then gets that
  // status in the head.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.skipped_body)) {
    // A size refusal outranks libcurl's own text, which outranks the generic description of the
    // code.
    return std::unexpected(transfer.refused ? *transfer.refused : error_text[0] ? std::string(error_text) : curl_easy_strerror(code));
  }
  // An empty body never reaches on_body_data, so the head is taken here as well.
  if (transfer.head.status == 0) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer.head.content_length = static_cast<uint64_t>(length);
  }
  return transfer.head;
}

}  // namespace

std::expected<void, std::string> validate_header(const std::string& name, const std::string& value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) return std::unexpected("invalid HTTP header name `" + name + "`");
  bool value_ok = std::ranges::all_of(value, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
  if (!value_ok) return std::unexpected("invalid HTTP header value for `" + name + "`");
  return {};
}

std::expected<HttpResponseHead, std::string> http_get(const std::string& url, const HttpOptions& options,
                                                      const BodyChunkHandler& on_chunk) {
  initialise_curl_once();
  // The first origin gets the common headers followed by the origin headers; other origins get the
  // common headers alone.
  HeaderList with_origin_headers = options.headers;
  with_origin_headers.insert(with_origin_headers.end(), options.origin_headers.begin(), options.origin_headers.end());
  auto first_origin_headers = TRY(header_list(with_origin_headers));
  auto other_origin_headers = TRY(header_list(options.headers));
  CurlHandle handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(std::string("the HTTP client could not be created"));
  apply_options(handle.get(), options);

  const std::optional<std::string> first_origin = url_origin(url);
  const auto started = std::chrono::steady_clock::now();
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    // The timeout covers the whole chain; the first request gets all of it.
    auto time_left = options.timeout;
    // With a 10000 ms timeout and 3000 ms spent on earlier hops, the next request gets 7000 ms; at
    // zero or less get_once fails at once.
    if (time_left && redirects > 0) {
      *time_left -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
    auto head = get_once(handle.get(), current, options.limits.max_body_bytes, time_left, on_chunk,
                         url_origin(current) == first_origin ? first_origin_headers.get() : other_origin_headers.get());
    if (!head) return std::unexpected("error sending request for url (" + current + "): " + head.error());
    const char* location = nullptr;
    // Following is off, but libcurl still reports the URL a redirect would lead to; null when
    // there is none.
    curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(head->status) || !location) return head;
    // The check comes after ten hops have been followed, so a chain can make eleven requests
    // before this error.
    if (redirects == kMaxRedirects) {
      return std::unexpected("error sending request for url (" + current + "): Maximum (" + std::to_string(kMaxRedirects) +
                             ") redirects followed");
    }
    // A redirect must go to https; plain http passes only when allow_insecure_redirects is set.
    if (url_scheme(location) != "https" && !(options.allow_insecure_redirects && url_scheme(location) == "http")) {
      return std::unexpected("error sending request for url (" + current + "): the redirect to " + location +
                             " was refused: only https is allowed");
    }
    current = location;
  }
}

}  // namespace quillet::updater
