// quillet-release-check: the release tool's (scripts/release) use of the updater's own code, so
// that what the maker publishes is read exactly as the program will read it. It knows the
// configuration this program was built with: the public key that updates must be signed with.
//
//   quillet-release-check pubkey                      the compiled-in public key (base64)
//   quillet-release-check arch                        the processor it runs on, by its update name
//   quillet-release-check newer VERSION CURRENT       succeeds when VERSION is newer than CURRENT
//   quillet-release-check kind FILE                   the package kind of FILE: deb or appimage
//   quillet-release-check manifest OUT VERSION NOTES PUB_DATE [KEY URL SIGNATURE_FILE]...
//                                                     writes the release manifest
//   quillet-release-check verify MANIFEST FOLDER      reads the manifest and checks every package
//                                                     in FOLDER as the update would
//
// Errors go to standard error, with exit code 1 (2 for a wrong command line).

#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "config/config.h"
#include "core/semver.h"
#include "services/updater/installer.h"
#include "services/updater/manifest.h"
#include "services/updater/minisign.h"
#include "services/updater/update_check.h"
#include "system/files.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace quillet;

int fail(const std::string& message) {
  std::cerr << "quillet-release-check: " << message << "\n";
  return 1;
}

// The manifest's form of a signature file: standard base64 with padding.
std::string encode_base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::expected<std::string, std::string> kind_of(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(file.string() + ": " + bytes.error());
  auto kind = updater::detect_installer_kind({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
  if (kind && *kind == updater::InstallerKind::Deb) return "deb";
  if (kind && *kind == updater::InstallerKind::AppImage) return "appimage";
  return std::unexpected(file.string() + " is neither a Debian package nor an AppImage");
}

std::expected<SemanticVersion, std::string> version_of(std::string text) {
  text.erase(0, text.find_first_not_of('v'));
  return parse_semantic_version(text);
}

int newer(const std::string& version_text, const std::string& current_text) {
  auto version = version_of(version_text);
  if (!version) return fail("the version " + version_text + " is not a semantic version: " + version.error());
  auto current = version_of(current_text);
  if (!current) return fail("the current version " + current_text + " is not a semantic version: " + current.error());
  if (compare_versions(*version, *current) <= 0) {
    return fail("the version " + to_string(*version) + " is not newer than the current release " + to_string(*current));
  }
  return 0;
}

int write_manifest(std::span<char*> args) {
  if (args.size() < 4 || (args.size() - 4) % 3 != 0) return 2;
  auto version = version_of(args[1]);
  if (!version) return fail(std::string("the version ") + args[1] + " is not a semantic version: " + version.error());
  Json manifest = {{"version", to_string(*version)}, {"notes", args[2]}, {"pub_date", args[3]}, {"platforms", Json::object()}};
  for (size_t i = 4; i < args.size(); i += 3) {
    auto signature = read_file(args[i + 2]);
    if (!signature) return fail(std::string(args[i + 2]) + ": " + signature.error());
    manifest["platforms"][args[i]] = {{"url", args[i + 1]}, {"signature", encode_base64(*signature)}};
  }
  if (auto written = write_file_atomically(args[0], manifest.dump(2) + "\n", 0644); !written) {
    return fail(std::string(args[0]) + ": " + written.error());
  }
  return 0;
}

// Reads the manifest as the update check does and verifies each package as the download does.
int verify(const fs::path& manifest_file, const fs::path& folder, const AppConfig& config) {
  auto text = read_file(manifest_file);
  if (!text) return fail(manifest_file.string() + ": " + text.error());
  Json raw = Json::parse(*text, nullptr, false);
  if (raw.is_discarded()) return fail(manifest_file.string() + " is not JSON");
  auto release = updater::read_release_manifest(raw);
  if (!release) return fail(manifest_file.string() + ": " + release.error());
  const auto* platforms = std::get_if<updater::PlatformEntries>(&release->downloads);
  if (!platforms || platforms->empty()) return fail(manifest_file.string() + " names no platforms");
  for (const auto& [key, entry] : *platforms) {
    const fs::path package = folder / fs::path(entry.url.substr(entry.url.rfind('/') + 1));
    auto kind = kind_of(package);
    if (!kind) return fail(kind.error());
    if (!key.ends_with("-" + *kind)) return fail(package.string() + " is a " + *kind + " package, listed as " + key);
    auto bytes = read_file(package);
    if (!bytes) return fail(package.string() + ": " + bytes.error());
    auto verified = updater::verify_update_signature({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()},
                                                     entry.signature, config.updates.public_key, to_string(release->version));
    if (!verified) return fail(package.string() + ": " + verified.error());
    std::cout << "verified " << key << ": " << package.filename().string() << " " << to_string(release->version) << "\n";
  }
  return 0;
}

int run(std::span<char*> args) {
  const AppConfig config = make_app_config();
  if (args.empty()) return 2;
  const std::string command = args[0];
  if (command == "pubkey" && args.size() == 1) {
    std::cout << config.updates.public_key << "\n";
    return 0;
  }
  if (command == "newer" && args.size() == 3) return newer(args[1], args[2]);
  if (command == "kind" && args.size() == 2) {
    auto kind = kind_of(args[1]);
    if (!kind) return fail(kind.error());
    std::cout << *kind << "\n";
    return 0;
  }
  if (command == "arch" && args.size() == 1) {
    auto architecture = updater::target_architecture();
    if (!architecture) return fail(architecture.error());
    std::cout << *architecture << "\n";
    return 0;
  }
  if (command == "manifest") return write_manifest(args.subspan(1));
  if (command == "verify" && args.size() == 3) return verify(args[1], args[2], config);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int code = run(std::span(argv + 1, static_cast<size_t>(argc - 1)));
  if (code == 2) std::cerr << "usage: see the head of host/services/updater/release_check.cpp, or scripts/release --help\n";
  return code;
}
