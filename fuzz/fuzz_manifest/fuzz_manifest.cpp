// Release manifests as an update server might send them: reading must never crash, and what it
// accepts must write back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/bounded_json.h"
#include "services/updater/manifest.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool same_time(const quillet::updater::Timestamp& a, const quillet::updater::Timestamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.nanosecond == b.nanosecond && a.offset_minutes == b.offset_minutes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto time = parse_rfc3339(text)) {
    auto again = parse_rfc3339(format_rfc3339(*time));
    require(again && same_time(*time, *again));
  }
  if (auto version = quillet::parse_semantic_version(text)) {
    auto again = quillet::parse_semantic_version(quillet::to_string(*version));
    require(again && quillet::compare_versions(*version, *again) == 0);
  }

  // As the update check reads a manifest: bounded before anything recursive sees it.
  auto manifest = quillet::parse_bounded_json(text, {1024 * 1024, 64});
  if (!manifest) {
    require(!manifest.error().message.empty());
    return 0;
  }
  auto release = read_release_manifest(*manifest);
  if (!release) {
    require(!release.error().empty());
    return 0;
  }
  const std::vector<std::string> candidates = {"linux-x86_64-appimage", "linux-x86_64"};
  (void)choose_platform(*release, std::nullopt, candidates);
  (void)choose_platform(*release, std::string("windows-x86_64"), candidates);
  if (release->pub_date) require(parse_rfc3339(format_rfc3339(*release->pub_date)).has_value());
  return 0;
}
