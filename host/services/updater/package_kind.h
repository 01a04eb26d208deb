#pragma once
// The installer kind this executable was packaged as ("deb", "rpm", "appimage", "msi", "nsis").
// A plain build carries none; a packaging step writes it after building with
// scripts/set-package-kind, which patches the fixed-length marker below in the executable:
//
//   "QUILLET-PACKAGE-KIND:" followed by 16 bytes: the kind name, padded with NUL bytes.
//
// Any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::updater {

inline constexpr std::string_view kPackageMarkerMagic = "QUILLET-PACKAGE-KIND:";
inline constexpr size_t kPackageMarkerPayloadSize = 16;

// The kind that a marker payload names; nullopt for an empty payload or an unknown name.
std::optional<std::string> package_kind_from_payload(std::span<const char> payload);

// The kind written into this executable, if any.
std::optional<std::string> installed_package_kind();

}  // namespace quillet::updater
