#pragma once
// Downloading a found update's installer into memory, reporting progress, and verifying its
// minisign signature. Nothing is written to disk here. Any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/updater/update_check.h"

namespace quillet::updater {

// Receives {"event": "Started", "data": {"contentLength": n|null}}, then
// {"event": "Progress", "data": {"chunkLength": n}}, then {"event": "Finished"}. The first chunk
// is reported at once; after it, the chunks that arrive within one frame of the last report
// (kProgressInterval) are reported together, their lengths summed, as a page draws progress no
// more often than that. The lengths of all Progress events add up to the bytes received.
using DownloadEventHandler = std::function<void(const nlohmann::json& event)>;
inline constexpr std::chrono::milliseconds kProgressInterval{16};

// Makes room in body for length bytes, in huge pages where the system gives them on request: a
// download fills the room once, front to back, and taking it 4 KiB page by page costs a page
// fault each, which is more than copying the bytes in.
void reserve_body(std::vector<uint8_t>& body, size_t length);

// Returns the installer bytes once their signature verified against settings.public_key and
// named the update's version; a prehashed signature's digest is taken on a thread of its own while
// the bytes arrive. The URL must be https unless plain http is allowed; the check's headers go
// with the request only when the package is on the server that the check asked, extra_headers
// (the download's own) always.
std::expected<std::vector<uint8_t>, std::string> download_update(const FoundUpdate& update, const UpdaterSettings& settings,
                                                                 const PlatformIdentity& identity, const HeaderList& extra_headers,
                                                                 std::optional<std::chrono::milliseconds> timeout,
                                                                 const DownloadEventHandler& on_event);

}  // namespace quillet::updater
