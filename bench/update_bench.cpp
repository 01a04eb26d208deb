// Update download and verification of a 100 MiB installer, each against the standard tool doing
// the same work in the same run: the signature check against `minisign -V`, the download from an
// HTTPS server on loopback against the `curl` command. Prints seconds (median of several runs)
// and the ratio quillet / tool (below 1 is faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "services/updater/http_client.h"
#include "services/updater/minisign.h"
#include "services/updater/update_download.h"
#include "tests/fixtures/updater/updater_fixtures.h"

namespace {

using namespace quillet::updater;
using namespace quillet::updater::testing;

constexpr size_t kInstallerSize = 100 * 1024 * 1024;
constexpr int kRuns = 5;

double median_seconds(const std::function<void()>& work) {
  std::vector<double> seconds;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    work();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(seconds);
  return seconds[seconds.size() / 2];
}

void require(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "update_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

void report(const char* what, const char* tool, double ours, double theirs) {
  std::printf("%-44s quillet %.3f s   %-12s %.3f s   ratio %.2f\n", what, ours, tool, theirs, ours / theirs);
}

}  // namespace

int main() {
  TempDir folder;
  std::string installer(kInstallerSize, '\0');
  randombytes_buf(installer.data(), installer.size());
  installer.replace(0, 4, "\x7f" "ELF");
  const auto installer_path = folder / "installer";
  write_file(installer_path, installer);
  const std::vector<uint8_t> bytes(installer.begin(), installer.end());
  MinisignKey key(folder.path(), "bench");
  const std::string signature = key.sign(installer_path);
  const std::string signature_file = installer_path.string() + ".minisig";

  double ours = median_seconds([&] {
    require(verify_update_signature(bytes, signature, key.public_key_setting()).has_value(), "verification failed");
  });
  const std::string minisign = "minisign -q -V -p " + shell_quote(key.public_file()) + " -m " + shell_quote(installer_path) +
                               " -x " + shell_quote(signature_file);
  double tool = median_seconds([&] { require(std::system(minisign.c_str()) == 0, "minisign -V failed"); });
  report("verify 100 MiB (prehashed signature)", "minisign -V", ours, tool);

  Certificate certificate = Certificate::make(folder.path(), "server", "IP:127.0.0.1");
  LoopbackServer server(certificate, folder.path());
  const std::string url = server.url("/files/installer");
  HttpOptions options;
  options.user_agent = "quillet/6.0.0";
  options.ca_file = certificate.cert.string();
  ours = median_seconds([&] {
    std::vector<uint8_t> body;
    auto head = http_get(url, options, [&](const HttpResponseHead& response, std::span<const uint8_t> chunk) {
      if (body.empty() && response.content_length) body.reserve(*response.content_length);  // as the download does
      body.insert(body.end(), chunk.begin(), chunk.end());
    });
    require(head && head->status == 200 && body.size() == kInstallerSize, "download failed");
  });
  const std::string curl = "curl -s -f --http1.1 --cacert " + shell_quote(certificate.cert) + " -o /dev/null " + shell_quote(url);
  tool = median_seconds([&] { require(std::system(curl.c_str()) == 0, "curl failed"); });
  report("download 100 MiB over loopback HTTPS", "curl", ours, tool);

  // The whole step as the service runs it: download with progress events, then verification.
  UpdaterSettings settings;
  settings.public_key = key.public_key_setting();
  settings.ca_file = certificate.cert.string();
  PlatformIdentity identity{"Quillet", "6.0.0", *quillet::parse_semantic_version("6.0.0"), "linux", "x86_64", {}};
  FoundUpdate update;
  update.download = {url, signature};
  ours = median_seconds([&] {
    auto downloaded = download_update(update, settings, identity, {}, std::nullopt, [](const nlohmann::json&) {});
    require(downloaded.has_value(), "download and verification failed");
  });
  tool = median_seconds([&] {
    require(std::system(curl.c_str()) == 0 && std::system(minisign.c_str()) == 0, "curl and minisign failed");
  });
  report("download and verify (events included)", "curl+minisign", ours, tool);
  return 0;
}
