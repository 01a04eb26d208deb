#include "services/updater/http_client.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace quillet::updater {
namespace {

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
    transfer->head.reason.clear();
    size_t code_start = line.find(' ');
    size_t reason_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    if (reason_start != std::string_view::npos) {
      std::string_view reason = line.substr(reason_start + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
      transfer->head.reason = reason;
    }
  }
  return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->head.status == 0) {
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &transfer->head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer->head.content_length = static_cast<uint64_t>(length);
  }
  if (!is_success(transfer->head.status)) {
    transfer->skipped_body = true;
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

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlHeaders = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::expected<CurlHeaders, std::string> header_list(const HeaderList& headers) {
  CurlHeaders list(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : headers) {
    if (auto valid = validate_header(name, value); !valid) return std::unexpected(valid.error());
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
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, options.allow_insecure_redirects ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Installers are large; bigger reads mean fewer callbacks and progress events (as the curl
  // command does).
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 100L * 1024);
  if (options.timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.limits.stall_time.count()));
  if (options.proxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, options.proxy->c_str());
    // A given proxy carries every request; NO_PROXY in the environment does not apply to it.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  }
  if (options.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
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
  auto headers = header_list(options.headers);
  if (!headers) return std::unexpected(headers.error());
  CurlHandle handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return std::unexpected(std::string("the HTTP client could not be created"));

  Transfer transfer;
  transfer.on_chunk = &on_chunk;
  transfer.handle = handle.get();
  transfer.max_body_bytes = options.limits.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  apply_options(handle.get(), options);
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(handle.get());
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.skipped_body)) {
    std::string text = transfer.refused ? *transfer.refused : error_text[0] ? error_text : curl_easy_strerror(code);
    return std::unexpected("error sending request for url (" + url + "): " + text);
  }
  // An empty body never reaches on_body_data, so the head is taken here as well.
  if (transfer.head.status == 0) {
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &transfer.head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) transfer.head.content_length = static_cast<uint64_t>(length);
  }
  return transfer.head;
}

}  // namespace quillet::updater
