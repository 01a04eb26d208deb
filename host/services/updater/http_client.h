#pragma once
// One HTTP/1.1 GET with libcurl, as the update check and the download make it: TLS verified
// against the system's trust store, redirects followed (the caller's headers only while they stay
// on the first URL's server), the proxy environment variables honoured unless a proxy is given.
// Any thread; each call uses its own connection state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillet::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How long a request may wait and how much it may bring. A server that stalls (headers sent,
// then nothing) or a laptop that slept mid-transfer ends in an error instead of holding a thread
// for ever, and an endless body ends before it fills memory.
struct TransferLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // Less than min_bytes_per_second for stall_time on end ends the transfer: a minimum rate over a
  // window, which bounds a stalled or trickling server whatever the size of the body.
  std::chrono::seconds stall_time{30};
  uint32_t min_bytes_per_second = 1;
  uint64_t max_body_bytes = UINT64_MAX;
};

struct HttpOptions {
  std::string user_agent;
  HeaderList headers;         // sent with every request, redirects included
  HeaderList origin_headers;  // sent only to the origin (scheme, host, port) of the URL asked first
  std::optional<std::chrono::milliseconds> timeout;  // for the whole request
  TransferLimits limits;
  std::optional<std::string> proxy;                  // for every scheme; else the environment's
  // Trust this certificate authority file instead of the system store. Only the tests set it, so
  // they can serve HTTPS on loopback with a certificate they made.
  std::optional<std::string> ca_file;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  bool allow_insecure_redirects = false;  // redirects may leave https only when plain http is allowed
};

struct HttpResponseHead {
  long status = 0;
  std::string reason;                         // the server's reason phrase, e.g. "Not Found"
  std::optional<uint64_t> content_length;     // when the Content-Length header parses
};

// Receives the body chunk by chunk (never for a status outside 200-299, whose body is skipped).
using BodyChunkHandler = std::function<void(const HttpResponseHead&, std::span<const uint8_t>)>;

// Checks a header name (an HTTP token) and value (no line breaks or other controls but tab).
std::expected<void, std::string> validate_header(const std::string& name, const std::string& value);

// Sends GET and streams the body; the answer is the final response's head, or the transport
// error (connection, TLS, timeout, proxy, read) as libcurl describes it. At most ten redirects
// are followed, to https only unless allow_insecure_redirects; the timeout covers them all. A body, or a stated
// Content-Length, beyond limits.max_body_bytes is such an error too; libcurl itself never reads
// past a stated Content-Length.
std::expected<HttpResponseHead, std::string> http_get(const std::string& url, const HttpOptions& options,
                                                      const BodyChunkHandler& on_chunk);

}  // namespace quillet::updater
