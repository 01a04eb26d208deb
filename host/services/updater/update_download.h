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
// {"event": "Progress", "data": {"chunkLength": n}} per chunk, then {"event": "Finished"}.
using DownloadEventHandler = std::function<void(const nlohmann::json& event)>;

// Returns the installer bytes once their signature verified against settings.public_key and
// named the update's version. The URL must be https unless plain http is allowed; the check's
// headers go with the request only when the package is on the server that the check asked,
// extra_headers (the download's own) always.
std::expected<std::vector<uint8_t>, std::string> download_update(const FoundUpdate& update, const UpdaterSettings& settings,
                                                                 const PlatformIdentity& identity, const HeaderList& extra_headers,
                                                                 std::optional<std::chrono::milliseconds> timeout,
                                                                 const DownloadEventHandler& on_event);

}  // namespace quillet::updater
