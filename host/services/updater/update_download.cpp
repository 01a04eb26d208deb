#include "services/updater/update_download.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "services/updater/minisign.h"
#include "services/updater/url.h"

namespace quillet::updater {
namespace {

using Clock = std::chrono::steady_clock;

// Progress for the chunks received, at most one event a frame (see DownloadEventHandler).
class ProgressReports {
 public:
  explicit ProgressReports(const DownloadEventHandler& on_event) : on_event_(on_event) {}

  void received(size_t length) {
    unreported_ += length;
    const auto now = Clock::now();
    if (reported_once_ && now - last_report_ < kProgressInterval) return;
    reported_once_ = true;
    last_report_ = now;
    report();
  }

  // Reports what is left; before Finished.
  void flush() {
    if (unreported_ > 0) report();
  }

 private:
  void report() {
    on_event_({{"event", "Progress"}, {"data", {{"chunkLength", unreported_}}}});
    unreported_ = 0;
  }

  const DownloadEventHandler& on_event_;
  uint64_t unreported_ = 0;
  bool reported_once_ = false;
  Clock::time_point last_report_;
};

}  // namespace

void reserve_body(std::vector<uint8_t>& body, size_t length) {
  body.reserve(length);
  constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
  const auto start = (reinterpret_cast<uintptr_t>(body.data()) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(body.data()) + body.capacity()) & ~(kHugePage - 1);
  // Only a hint: where it is refused, the pages come one by one as before.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

std::expected<std::vector<uint8_t>, std::string> download_update(const FoundUpdate& update, const UpdaterSettings& settings,
                                                                 const PlatformIdentity& identity, const HeaderList& extra_headers,
                                                                 std::optional<std::chrono::milliseconds> timeout,
                                                                 const DownloadEventHandler& on_event) {
  if (url_scheme(update.download.url) != "https" && !settings.dangerous_insecure_transport_protocol) {
    return std::unexpected(std::string("The update's download URL must use a secure protocol like `https`."));
  }
  // The check's headers were given for the update server; a package elsewhere does not get them.
  HeaderList headers;
  if (update.headers_origin && url_origin(update.download.url) == update.headers_origin) headers = update.headers;
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  HttpOptions options = http_options(settings, identity, std::move(headers), "application/octet-stream", timeout,
                                     update.proxy, settings.limits.installer);

  std::vector<uint8_t> body;
  UpdateSignatureCheck signature(update.download.signature, settings.public_key, to_string(update.version));
  ProgressReports progress(on_event);
  bool started = false;
  auto head = http_get(update.download.url, options, [&](const HttpResponseHead& response, std::span<const uint8_t> chunk) {
    if (!started) {
      started = true;
      nlohmann::json length = response.content_length ? nlohmann::json(*response.content_length) : nlohmann::json(nullptr);
      on_event({{"event", "Started"}, {"data", {{"contentLength", length}}}});
      // One allocation instead of repeated growth; the client refuses a length beyond the limit.
      if (response.content_length) {
        reserve_body(body, static_cast<size_t>(std::min(*response.content_length, settings.limits.installer.max_body_bytes)));
      }
    }
    progress.received(chunk.size());
    body.insert(body.end(), chunk.begin(), chunk.end());
    signature.add(chunk);
  });
  if (!head) return std::unexpected(head.error());
  if (head->status < 200 || head->status > 299) {
    std::string status = std::to_string(head->status) + (head->reason.empty() ? "" : " " + head->reason);
    return std::unexpected("`Download request failed with status: " + status + "`");
  }
  progress.flush();
  on_event({{"event", "Finished"}});

  if (auto verified = signature.finish(body); !verified) {
    return std::unexpected(verified.error());
  }
  return body;
}

}  // namespace quillet::updater
