#include "services/updater/update_download.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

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

// Digests the body on a thread of its own while it downloads, so that the hashing overlaps the
// transfer instead of following it. The receiving thread appends to the body and says so; the
// hashing thread reads the bytes already appended, never the ones being written. Before the body
// grows (its bytes may move), the receiver waits for the hashing to catch up.
class BackgroundDigest {
 public:
  BackgroundDigest(UpdateSignatureCheck& signature, const std::vector<uint8_t>& body) : signature_(signature), body_(body) {
    if (signature_.digests_pieces()) thread_ = std::thread([this] { digest_as_bytes_come(); });
  }
  ~BackgroundDigest() { stop(); }

  // The body is about to take length more bytes.
  void before_append(size_t length) {
    if (!thread_.joinable() || body_.size() + length <= body_.capacity()) return;
    std::unique_lock lock(mutex_);
    changed_.notify_all();  // the thread may be waiting for more bytes than have come
    changed_.wait(lock, [&] { return digested_ == appended_; });
  }

  // The body now holds every byte received.
  void appended() {
    if (!thread_.joinable()) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      appended_ = body_.size();
      start_ = body_.data();
      // Waking the thread for every 16 KiB chunk would cost more than it hashes.
      wake = appended_ - digested_ >= kWakeAfterBytes;
    }
    if (wake) changed_.notify_all();
  }

  // Digests what is left and ends the thread; after it, the check may be finished.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  static constexpr size_t kWakeAfterBytes = 256 * 1024;

  void digest_as_bytes_come() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return appended_ > digested_ || stopping_; });
      if (appended_ == digested_) return;
      const std::span<const uint8_t> piece(start_ + digested_, appended_ - digested_);
      lock.unlock();
      signature_.add(piece);
      lock.lock();
      digested_ += piece.size();
      changed_.notify_all();
    }
  }

  UpdateSignatureCheck& signature_;
  const std::vector<uint8_t>& body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const uint8_t* start_ = nullptr;
  size_t appended_ = 0;
  size_t digested_ = 0;
  bool stopping_ = false;
  std::thread thread_;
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
  BackgroundDigest digest(signature, body);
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
    digest.before_append(chunk.size());
    body.insert(body.end(), chunk.begin(), chunk.end());
    digest.appended();
  });
  digest.stop();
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
