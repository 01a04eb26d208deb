/*
 * Finds an update by asking each configured endpoint in turn for a release manifest, stopping at
 * the first that answers with a manifest or with 204. check_for_update checks the request and
 * builds one HttpOptions for all endpoints. It hands each endpoint to ask_endpoint, which fills in
 * the placeholders with expand_endpoint and sorts the reply into an Outcome. The found answer
 * keeps the raw manifest and the endpoint's origin, so the later download can send the caller's
 * headers to that origin only. Nothing is kept between calls.
 */
#include "services/updater/update_check.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "core/bounded_json.h"
#include "core/try.h"
#include "system/program_file.h"
#include "services/updater/url.h"

namespace quillet::updater {
namespace {

using Json = nlohmann::json;

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The next search starts after the inserted value, so a value that contains the placeholder is
  // not replaced again and the loop ends.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Control characters, "+" and non-ASCII bytes are escaped, so "1.0.0+build" reads "1.0.0%2Bbuild".
std::string percent_encode_version(std::string_view text) {
  std::string encoded;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '+') {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      encoded += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      encoded += c;
    }
  }
  return encoded;
}

// Deeper than any manifest nests; nothing recursive sees more.
constexpr size_t kManifestDepth = 64;

std::expected<void, std::string> check_executable_folder() {
  // Only success matters: the program's path is looked up and dropped, and failing to find it, or
  // a path with no parent folder, ends the check before any request.
  auto program = TRY(this_program());
  if (!program.path.has_parent_path()) return std::unexpected(std::string("Failed to determine updater package extract path."));
  return {};
}

// NextEndpoint tries the following endpoint, NoUpdate ends the whole check with no update, and
// Found ends it with this endpoint's manifest.
enum class Outcome { NextEndpoint, NoUpdate, Found };

// A default answer means "try the next endpoint" with no error, which is what a non-2xx status
// gives; raw keeps the parsed body as it came.
struct EndpointAnswer {
  Outcome outcome = Outcome::NextEndpoint;
  std::optional<std::string> error;  // remembered as the last error
  ReleaseManifest release;
  Json raw;
};

// Asks one endpoint; a fatal error (unparsable URL, body that is not JSON) is the unexpected value.
std::expected<EndpointAnswer, std::string> ask_endpoint(const std::string& endpoint, const PlatformIdentity& identity,
                                                        const CheckRequest& request, const HttpOptions& options,
                                                        uint64_t max_manifest_bytes) {
  // A URL that fails to parse after expansion is fatal, and a fatal error stops the whole check
  // without asking the remaining endpoints.
  auto url = TRY(parse_absolute_url(expand_endpoint(endpoint, identity, request.target)));
  std::string body;
  auto head = http_get(url, options, [&body](const HttpResponseHead&, std::span<const uint8_t> chunk) {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  });
  // A transport failure and a non-2xx status both only move on, but only the transport failure's
  // text is remembered as an error.
  if (!head) return EndpointAnswer{Outcome::NextEndpoint, head.error(), {}, {}};
  if (head->status < 200 || head->status > 299) return EndpointAnswer{};
  // 204 falls inside the range above, so it is singled out afterwards, and its body is not parsed.
  if (head->status == 204) return EndpointAnswer{Outcome::NoUpdate, std::nullopt, {}, {}};
  EndpointAnswer answer;
  auto parsed = parse_bounded_json(body, {max_manifest_bytes, kManifestDepth});
  // A body that fails the bounded parse (size or kManifestDepth) ends the check, while valid JSON
  // that is not a manifest only moves on.
  if (!parsed) return std::unexpected("error decoding response body: " + parsed.error().message);
  answer.raw = std::move(*parsed);
  auto release = read_release_manifest(answer.raw);
  if (!release) return EndpointAnswer{Outcome::NextEndpoint, release.error(), {}, {}};
  answer.outcome = Outcome::Found;
  answer.release = std::move(*release);
  return answer;
}

}  // namespace

std::expected<void, std::string> validate_settings(const UpdaterSettings& settings) {
  // The insecure flag skips the scheme check for every endpoint; an empty list passes here and is
  // refused later by check_for_update.
  if (settings.dangerous_insecure_transport_protocol) return {};
  for (const std::string& endpoint : settings.endpoints) {
    if (url_scheme(endpoint) != "https") {
      return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    }
  }
  return {};
}

std::expected<std::string, std::string> target_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
  return std::unexpected(std::string("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`."));
#endif
}

HttpOptions http_options(const UpdaterSettings& settings, const PlatformIdentity& identity, HeaderList headers,
                         std::string_view accept, std::optional<std::chrono::milliseconds> timeout, std::optional<std::string> proxy,
                         const TransferLimits& limits) {
  HttpOptions options;
  options.user_agent = "quillet/" + identity.current_version;
  if (!has_header(headers, "Accept")) options.headers.emplace_back("Accept", accept);
  options.origin_headers = std::move(headers);
  options.timeout = timeout;
  options.limits = limits;
  options.proxy = std::move(proxy);
  options.ca_file = settings.ca_file;
  options.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  options.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  options.allow_insecure_redirects = settings.dangerous_insecure_transport_protocol;
  return options;
}

std::string expand_endpoint(std::string endpoint, const PlatformIdentity& identity, const std::optional<std::string>& target) {
  // Only the version is percent-encoded; target and architecture go in as they are, and a missing
  // package kind reads "unknown".
  const std::string version = percent_encode_version(identity.current_version);
  const std::string target_name = target.value_or(identity.operating_system);
  const std::string bundle_type = identity.package_kind.value_or("unknown");
  const std::tuple<std::string_view, std::string_view, std::string_view> kPlaceholders[] = {
      {"%7B%7Bcurrent_version%7D%7D", "{{current_version}}", version},
      {"%7B%7Btarget%7D%7D", "{{target}}", target_name},
      {"%7B%7Barch%7D%7D", "{{arch}}", identity.architecture},
      {"%7B%7Bbundle_type%7D%7D", "{{bundle_type}}", bundle_type}};
  for (const auto& [encoded, plain, value] : kPlaceholders) replace_all(endpoint, encoded, value);
  for (const auto& [encoded, plain, value] : kPlaceholders) replace_all(endpoint, plain, value);
  return endpoint;
}

std::vector<std::string> candidate_platform_keys(const PlatformIdentity& identity) {
  std::string base = identity.operating_system + "-" + identity.architecture;
  if (!identity.package_kind) return {base};
  return {base + "-" + *identity.package_kind, base};
}

bool should_update(const SemanticVersion& current, const SemanticVersion& release, bool allow_downgrades) {
  // A positive order means the release is newer; with downgrades any different version counts, so
  // current 2.0.0 and release 1.9.0 update, while equal versions never do.
  auto order = compare_versions(release, current);
  return allow_downgrades ? order != 0 : order > 0;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::ranges::any_of(headers, [name](const auto& header) {
    return std::ranges::equal(header.first, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  });
}

std::expected<std::optional<FoundUpdate>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                        const PlatformIdentity& identity,
                                                                        const CheckRequest& request) {
  // With no endpoints the loop below would end with nothing found and no error, so this case is
  // refused first.
  if (settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
  TRY(check_executable_folder());
  if (request.proxy) {
    TRY(parse_absolute_url(*request.proxy));
  }
  for (const auto& [name, value] : request.headers) {
    TRY(validate_header(name, value));
  }
  HttpOptions options = http_options(settings, identity, request.headers, "application/json", request.timeout.value_or(settings.limits.manifest_time_limit), request.proxy,
                                     settings.limits.manifest);

  std::optional<std::string> last_error;
  std::optional<EndpointAnswer> found;
  std::optional<std::string> found_at;
  for (const std::string& endpoint : settings.endpoints) {
    auto answer = TRY(ask_endpoint(endpoint, identity, request, options, settings.limits.manifest.max_body_bytes));
    // A 204 from any endpoint ends the check with no update, even if earlier endpoints failed.
    if (answer.outcome == Outcome::NoUpdate) return std::nullopt;
    // A later error replaces an earlier one; an answer without an error leaves the remembered one
    // in place.
    if (answer.error) last_error = answer.error;
    if (answer.outcome == Outcome::Found) {
      found = std::move(answer);
      // The origin comes from the same expansion that was asked, so download_update can tell
      // whether the package sits on the server the caller's headers were given for.
      found_at = url_origin(expand_endpoint(endpoint, identity, request.target));
      last_error.reset();
      break;
    }
  }
  if (last_error) return std::unexpected(*last_error);
  if (!found) return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));

  const ReleaseManifest& release = found->release;
  // The platform is picked before versions are compared, so a manifest that lacks this platform is
  // an error even when the release is not newer.
  auto download = TRY(choose_platform(release, request.target, candidate_platform_keys(identity)));
  if (!should_update(identity.parsed_current_version, release.version, request.allow_downgrades)) return std::nullopt;
  return FoundUpdate{identity.current_version, release.version, release.pub_date, release.notes, std::move(found->raw),
                     std::move(download), request.headers, found_at, request.proxy};
}

}  // namespace quillet::updater
