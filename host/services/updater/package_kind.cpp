#include "services/updater/package_kind.h"

#include <algorithm>
#include <array>

namespace quillet::updater {
namespace {

constexpr size_t kMarkerSize = kPackageMarkerMagic.size() + kPackageMarkerPayloadSize;

constexpr std::array<char, kMarkerSize> blank_marker() {
  std::array<char, kMarkerSize> marker{};
  std::ranges::copy(kPackageMarkerMagic, marker.begin());
  return marker;
}

// volatile: the compiler must read the bytes the packaging step wrote, not fold the blank value;
// used: the linker keeps it even though nothing refers to it by address.
[[gnu::used]] volatile const std::array<char, kMarkerSize> package_marker = blank_marker();

}  // namespace

std::optional<std::string> package_kind_from_payload(std::span<const char> payload) {
  std::string name(payload.begin(), std::ranges::find(payload, '\0'));
  constexpr std::array<std::string_view, 5> kKinds{"deb", "rpm", "appimage", "msi", "nsis"};
  if (std::ranges::find(kKinds, name) == kKinds.end()) return std::nullopt;
  return name;
}

std::optional<std::string> installed_package_kind() {
  const volatile char* marker = reinterpret_cast<const volatile char*>(&package_marker);
  std::array<char, kPackageMarkerPayloadSize> payload{};
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = marker[kPackageMarkerMagic.size() + i];
  return package_kind_from_payload(payload);
}

}  // namespace quillet::updater
