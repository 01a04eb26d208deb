#include "services/updater/update_download.h"

#include <algorithm>

#include "services/updater/minisign.h"
#include "services/updater/url.h"

namespace quillet::updater {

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
  bool started = false;
  auto head = http_get(update.download.url, options, [&](const HttpResponseHead& response, std::span<const uint8_t> chunk) {
    if (!started) {
      started = true;
      nlohmann::json length = response.content_length ? nlohmann::json(*response.content_length) : nlohmann::json(nullptr);
      on_event({{"event", "Started"}, {"data", {{"contentLength", length}}}});
      // One allocation instead of repeated growth; the client refuses a length beyond the limit.
      if (response.content_length) {
        body.reserve(static_cast<size_t>(std::min(*response.content_length, settings.limits.installer.max_body_bytes)));
      }
    }
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    body.insert(body.end(), chunk.begin(), chunk.end());
  });
  if (!head) return std::unexpected(head.error());
  if (head->status < 200 || head->status > 299) {
    std::string status = std::to_string(head->status) + (head->reason.empty() ? "" : " " + head->reason);
    return std::unexpected("`Download request failed with status: " + status + "`");
  }
  on_event({{"event", "Finished"}});

  if (auto verified = verify_update_signature(body, update.download.signature, settings.public_key, to_string(update.version)); !verified) {
    return std::unexpected(verified.error());
  }
  return body;
}

}  // namespace quillet::updater
