// Update download and verification of a 100 MiB installer, each against the standard tool doing
// the same work in the same run: the signature check against `minisign -V`, the download from an
// HTTPS server on loopback against the `curl` command. Prints seconds (median of several runs) and
// the ratio quillet / tool (below 1 is faster), in wall time and in CPU time. With the CPUs
// contended, wall time swings widely; the CPU ratio is the steadier figure.
#include <sys/resource.h>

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

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // user and system seconds, of this process or of the tool it started
};

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Median wall and CPU time of several runs; the CPU time counts this process for our own work
// and the finished children for a tool's.
Timing median_time(const std::function<void()>& work, bool tool) {
  const int who = tool ? RUSAGE_CHILDREN : RUSAGE_SELF;
  std::vector<double> walls;
  std::vector<double> cpus;
  for (int run = 0; run < kRuns; ++run) {
    double cpu_start = cpu_seconds(who);
    auto start = std::chrono::steady_clock::now();
    work();
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpus.push_back(cpu_seconds(who) - cpu_start);
  }
  std::ranges::sort(walls);
  std::ranges::sort(cpus);
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}
Timing ours_time(const std::function<void()>& work) { return median_time(work, false); }
Timing tool_time(const std::function<void()>& work) { return median_time(work, true); }

void require(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "update_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

void report(const char* what, const char* tool, Timing ours, Timing theirs) {
  std::printf("%-42s quillet %6.3f s (cpu %6.3f)   %-13s %6.3f s (cpu %6.3f)   ratio %.2f (cpu %.2f)\n", what, ours.wall,
              ours.cpu, tool, theirs.wall, theirs.cpu, ours.wall / theirs.wall, ours.cpu / theirs.cpu);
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

  Timing ours = ours_time([&] {
    require(verify_update_signature(bytes, signature, key.public_key_setting(), "6.1.0").has_value(), "verification failed");
  });
  const std::string minisign = "minisign -q -V -p " + shell_quote(key.public_file()) + " -m " + shell_quote(installer_path) +
                               " -x " + shell_quote(signature_file);
  Timing tool = tool_time([&] { require(std::system(minisign.c_str()) == 0, "minisign -V failed"); });
  report("verify 100 MiB (prehashed signature)", "minisign -V", ours, tool);

  Certificate certificate = Certificate::make(folder.path(), "server", "IP:127.0.0.1");
  LoopbackServer server(certificate, folder.path());
  const std::string url = server.url("/files/installer");
  HttpOptions options;
  options.user_agent = "quillet/6.0.0";
  options.ca_file = certificate.cert.string();
  ours = ours_time([&] {
    std::vector<uint8_t> body;
    auto head = http_get(url, options, [&](const HttpResponseHead& response, std::span<const uint8_t> chunk) {
      if (body.empty() && response.content_length) reserve_body(body, *response.content_length);  // as the download does
      body.insert(body.end(), chunk.begin(), chunk.end());
    });
    require(head && head->status == 200 && body.size() == kInstallerSize, "download failed");
  });
  // The download ends with the installer in memory; the fair baseline keeps it in memory too (a
  // file in /dev/shm), the other one discards it.
  const std::string curl_base = "curl -s -f --http1.1 --cacert " + shell_quote(certificate.cert) + " " + shell_quote(url);
  const std::string memory_file = std::filesystem::exists("/dev/shm") ? "/dev/shm/quillet-update-bench" : (folder / "download").string();
  const std::string curl = curl_base + " -o " + shell_quote(memory_file);
  const std::string curl_discarding = curl_base + " -o /dev/null";
  tool = tool_time([&] { require(std::system(curl.c_str()) == 0, "curl failed"); });
  report("download 100 MiB over loopback HTTPS", "curl -o shm", ours, tool);
  tool = tool_time([&] { require(std::system(curl_discarding.c_str()) == 0, "curl failed"); });
  report("  the same, baseline discarding the body", "curl -o null", ours, tool);

  // The whole step as the service runs it: download with progress events, then verification.
  UpdaterSettings settings;
  settings.public_key = key.public_key_setting();
  settings.ca_file = certificate.cert.string();
  PlatformIdentity identity{"Quillet", "6.0.0", *quillet::parse_semantic_version("6.0.0"), "linux", "x86_64", {}};
  FoundUpdate update;
  update.version = *quillet::parse_semantic_version("6.1.0");  // the version the signature names
  update.download = {url, signature};
  ours = ours_time([&] {
    auto downloaded = download_update(update, settings, identity, {}, std::nullopt, [](const nlohmann::json&) {});
    require(downloaded.has_value(), "download and verification failed");
  });
  tool = tool_time([&] {
    require(std::system(curl.c_str()) == 0 && std::system(minisign.c_str()) == 0, "curl and minisign failed");
  });
  report("download and verify (events included)", "curl+minisign", ours, tool);
  std::filesystem::remove(memory_file);
  return 0;
}
