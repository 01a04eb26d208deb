/*
 * Tests check_for_update against local HTTPS servers from the updater fixtures. Endpoints are
 * asked in order; the manifest is decoded and compared with the running version; a platform entry
 * is picked; and certificates, proxies, headers, limits and request settings are enforced. The
 * answer is an error on failure, or else an optional update that is empty when none is newer. One
 * folder, three certificates and two servers are shared by the whole suite. serve writes a
 * manifest into that folder, and the trusted server hands it out under /files/. validate_settings
 * and expand_endpoint are also tested on their own.
 */
#include "services/updater/update_check.h"

#include <gtest/gtest.h>

#include "tests/fixtures/updater/updater_fixtures.h"

namespace quillet::updater {
namespace {

using Json = nlohmann::json;
using testing::Certificate;
using testing::LoopbackServer;
using testing::TempDir;
using testing::unreachable_url;
using testing::write_file;

PlatformIdentity linux_identity(std::optional<std::string> package_kind = std::nullopt) {
  // The fields are the name, the version text and its parsed form, the OS linux, the arch x86_64,
  // and an optional package kind, which adds a longer platform key to try first.
  return {"Quillet", "6.0.0", *parse_semantic_version("6.0.0"), "linux", "x86_64", std::move(package_kind)};
}

Json dynamic_manifest(const std::string& version) {
  // A dynamic manifest has one top-level url and signature and no platforms object.
  return {{"version", version}, {"url", "https://127.0.0.1/Quillet.AppImage"}, {"signature", "c2ln"}};
}

// One HTTPS server with a certificate the client trusts, one whose authority it does not know and
// one whose certificate names another host.
class UpdateCheck : public ::testing::Test {
 protected:
  // Created once for the suite and shared by every test. Teardown deletes in reverse order, so
  // each server stops before the certificate and folder it uses are deleted.
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    // The last argument lists the names a certificate covers. other_name_ covers only
    // elsewhere.example, so it cannot match 127.0.0.1.
    trusted_ = new Certificate(Certificate::make(folder_->path(), "trusted", "IP:127.0.0.1,DNS:localhost"));
    untrusted_ = new Certificate(Certificate::make(folder_->path(), "untrusted", "IP:127.0.0.1"));
    other_name_ = new Certificate(Certificate::make(folder_->path(), "other-name", "DNS:elsewhere.example"));
    server_ = new LoopbackServer(*trusted_, folder_->path());
    untrusted_server_ = new LoopbackServer(*untrusted_, folder_->path());
  }
  static void TearDownTestSuite() {
    delete untrusted_server_;
    delete server_;
    delete other_name_;
    delete untrusted_;
    delete trusted_;
    delete folder_;
  }

  // Serves manifest under /files/<name> and answers its URL.
  static std::string serve(const std::string& name, const Json& manifest) { return serve_text(name, manifest.dump()); }
  static std::string serve_text(const std::string& name, const std::string& text) {
    write_file(folder_->path() / name, text);
    return server_->url("/files/" + name);
  }

  static UpdaterSettings settings(std::vector<std::string> endpoints) {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    // Only the trusted certificate's authority is supplied, so a server using any other
    // certificate fails unless a test changes ca_file.
    settings.ca_file = trusted_->cert.string();
    return settings;
  }

  static TempDir* folder_;
  static Certificate* trusted_;
  static Certificate* untrusted_;
  static Certificate* other_name_;
  static LoopbackServer* server_;
  static LoopbackServer* untrusted_server_;
};
TempDir* UpdateCheck::folder_ = nullptr;
Certificate* UpdateCheck::trusted_ = nullptr;
Certificate* UpdateCheck::untrusted_ = nullptr;
Certificate* UpdateCheck::other_name_ = nullptr;
LoopbackServer* UpdateCheck::server_ = nullptr;
LoopbackServer* UpdateCheck::untrusted_server_ = nullptr;

// A 204 from the first endpoint means no update and stops the check. A connection failure or a bad
// manifest moves on to the next endpoint. The cases keep the unreachable endpoint's error after a
// 500 and the signature error after a 404, while two 404s give a general message. Redirects are
// followed.
TEST_F(UpdateCheck, AsksEndpointsInOrder) {
  const std::string valid = serve("valid.json", dynamic_manifest("6.1.0"));
  // This manifest lacks a signature.
  const std::string broken = serve("broken.json", {{"version", "6.1.0"}, {"url", "https://127.0.0.1/q"}});
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::optional<std::string> version;  // of the update found
    std::string error_part;              // when the check fails
  };
  const Case cases[] = {
      {"204 from the first endpoint ends the check", {server_->url("/status/204"), valid}, std::nullopt, ""},
      {"unreachable, then valid", {unreachable_url(), valid}, "6.1.0", ""},
      {"500, then unreachable", {server_->url("/status/500"), unreachable_url()}, std::nullopt, "127.0.0.1 port 9"},
      {"all 404", {server_->url("/status/404"), server_->url("/files/missing.json")}, std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"bad manifest, then 404", {broken, server_->url("/status/404")}, std::nullopt,
       "the `signature` field was not set on the updater response"},
      {"bad manifest, then valid", {broken, valid}, "6.1.0", ""},
      {"redirect to a manifest", {server_->url("/redirect/files/valid.json")}, "6.1.0", ""},
  };
  for (const auto& test : cases) {
    auto found = check_for_update(settings(test.endpoints), linux_identity(), {});
    if (!test.error_part.empty()) {
      ASSERT_FALSE(found) << test.name;
      EXPECT_NE(found.error().find(test.error_part), std::string::npos) << test.name << ": " << found.error();
      continue;
    }
    ASSERT_TRUE(found) << test.name << ": " << found.error();
    // found holds here; its inner optional says whether an update was found.
    ASSERT_EQ(found->has_value(), test.version.has_value()) << test.name;
    if (test.version) {
      EXPECT_EQ(to_string((*found)->version), *test.version) << test.name;
    }
  }
}

TEST_F(UpdateCheck, BodyThatIsNotJsonEndsTheCheckAtOnce) {
  // The next endpoint would succeed, so the decode error shows that the check stopped at the first
  // body.
  auto found = check_for_update(settings({serve_text("garbage.json", "<html>"), serve("next.json", dynamic_manifest("6.1.0"))}),
                                linux_identity(), {});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("error decoding response body: ")) << found.error();
}

TEST_F(UpdateCheck, RefusesAManifestNestedTooDeep) {
  // 100000 opening and 100000 closing brackets; the decoder refuses anything nested past 64
  // levels.
  const std::string deep = R"({"version": "6.1.0", "url": "https://127.0.0.1/q", "signature": "s", "notes": )" +
                           std::string(100'000, '[') + std::string(100'000, ']') + "}";
  auto found = check_for_update(settings({serve_text("deep.json", deep)}), linux_identity(), {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "error decoding response body: the JSON text is nested deeper than 64 levels");
}

// A server that sends its headers and then nothing, or a body without end: the check ends with the
// transport error of a failed request, within the limits, and the next endpoint is not starved.
TEST_F(UpdateCheck, EndsAgainstServersThatStallOrNeverEndTheirBody) {
  struct Case {
    const char* name;
    std::string path;
    UpdateLimits limits;
    std::string error;
  };
  UpdateLimits stall_limit;
  // A transfer that runs slower than one byte a second for this long is abandoned.
  stall_limit.manifest.stall_time = std::chrono::seconds(1);
  UpdateLimits time_limit;
  // The 1500 ms overall limit accounts for the "after 15" in the expected timeout text. The
  // endless body hits the default cap of 1048576 bytes, which is 1 MiB.
  time_limit.manifest_time_limit = std::chrono::milliseconds(1500);
  const Case cases[] = {
      {"stalled, below one byte a second", "/stall", stall_limit, "Operation too slow"},
      {"stalled, over the manifest's time", "/stall", time_limit, "Operation timed out after 15"},
      {"endless body", "/endless", UpdateLimits{}, "the response body is larger than the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    UpdaterSettings limited = settings({server_->url(c.path)});
    limited.limits = c.limits;
    const auto started = std::chrono::steady_clock::now();
    auto found = check_for_update(limited, linux_identity(), {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(found) << c.name;
    EXPECT_TRUE(found.error().starts_with("error sending request for url (" + server_->url(c.path) + "): "))
        << c.name << ": " << found.error();
    EXPECT_NE(found.error().find(c.error), std::string::npos) << c.name << ": " << found.error();
    // The elapsed seconds of each case are recorded in the test's report rather than checked
    // against a bound.
    RecordProperty(c.name, std::to_string(seconds));
  }
}

TEST_F(UpdateCheck, ComparesVersions) {
  struct Case {
    const char* version;
    bool allow_downgrades;
    std::optional<std::string> found;
  };
  // Any number of leading v characters are dropped. An equal version is not an update, and neither
  // is a pre-release of the same version. 6.0.0+2 is newer because build metadata ranks above
  // none. Allowing downgrades finds 5.9.9, but an equal version still is not an update.
  const Case cases[] = {
      {"v6.1.0", false, "6.1.0"},   {"vv6.1.0", false, "6.1.0"}, {"6.0.0", false, std::nullopt},
      {"6.0.0-beta.1", false, std::nullopt}, {"6.0.0+2", false, "6.0.0+2"}, {"5.9.9", false, std::nullopt},
      {"5.9.9", true, "5.9.9"},     {"6.0.0", true, std::nullopt},
  };
  for (const auto& test : cases) {
    CheckRequest request;
    request.allow_downgrades = test.allow_downgrades;
    auto found = check_for_update(settings({serve("version.json", dynamic_manifest(test.version))}), linux_identity(), request);
    ASSERT_TRUE(found) << test.version << ": " << found.error();
    ASSERT_EQ(found->has_value(), test.found.has_value()) << test.version;
    if (test.found) {
      EXPECT_EQ(to_string((*found)->version), *test.found);
    }
  }
}

// Errors for versions below 6.0.0 show that the platform entry is chosen even when the version
// would not be an update. A target is used as the key exactly. Without one, the check tries
// os-arch-kind, then os-arch.
TEST_F(UpdateCheck, ChoosesThePlatformEntryEvenWithoutAnUpdate) {
  const Json entry = {{"url", "https://127.0.0.1/Quillet-setup.exe"}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    const char* version;
    Json platforms;
    std::optional<std::string> target;
    std::optional<std::string> package_kind;
    std::string error;  // empty: an update with the entry's URL
  };
  const Case cases[] = {
      {"Windows key only, targeted", "6.1.0", {{"windows-x86_64", entry}}, "windows-x86_64", std::nullopt, ""},
      {"Windows MSI key only, targeted at the plain key", "5.0.0", {{"windows-x86_64-msi", entry}}, "windows-x86_64",
       std::nullopt, "the platform `windows-x86_64` was not found in the response `platforms` object"},
      {"generic Linux key", "6.1.0", {{"linux-x86_64", entry}}, std::nullopt, "deb", ""},
      {"packaged Linux key", "6.1.0", {{"linux-x86_64-deb", entry}}, std::nullopt, "deb", ""},
      {"other package kind only", "5.0.0", {{"linux-x86_64-rpm", entry}}, std::nullopt, "deb",
       "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response `platforms` object"},
      {"no package kind", "5.0.0", {{"linux-x86_64-msi", entry}}, std::nullopt, std::nullopt,
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
  };
  for (const auto& test : cases) {
    CheckRequest request;
    request.target = test.target;
    auto found = check_for_update(settings({serve("platforms.json", {{"version", test.version}, {"platforms", test.platforms}})}),
                                  linux_identity(test.package_kind), request);
    if (!test.error.empty()) {
      ASSERT_FALSE(found) << test.name;
      EXPECT_EQ(found.error(), test.error) << test.name;
      continue;
    }
    ASSERT_TRUE(found && *found) << test.name;
    // The download URL comes from the chosen entry.
    EXPECT_EQ((*found)->download.url, "https://127.0.0.1/Quillet-setup.exe");
  }
}

TEST_F(UpdateCheck, KeepsNotesDateAndRawManifest) {
  Json with_date = dynamic_manifest("6.1.0");
  with_date["pub_date"] = "2024-02-12T10:00:00Z";
  with_date["notes"] = "Better prompts";
  auto found = check_for_update(settings({serve("dated.json", with_date)}), linux_identity(), {});
  ASSERT_TRUE(found && *found);
  ASSERT_TRUE((*found)->date);
  // pub_date is parsed and formats back to the same RFC 3339 text; raw_manifest is the JSON
  // exactly as served.
  EXPECT_EQ(format_rfc3339(*(*found)->date), "2024-02-12T10:00:00Z");
  EXPECT_EQ((*found)->notes, "Better prompts");
  EXPECT_EQ((*found)->raw_manifest, with_date);

  auto undated = check_for_update(settings({serve("undated.json", dynamic_manifest("6.1.0"))}), linux_identity(), {});
  ASSERT_TRUE(undated && *undated);
  EXPECT_FALSE((*undated)->date);
  EXPECT_FALSE((*undated)->notes);
}

TEST_F(UpdateCheck, SendsUserAgentAcceptAndCallerHeaders) {
  CheckRequest request;
  request.headers = {{"X-Channel", "beta"}};
  auto found = check_for_update(settings({server_->url("/echo-headers")}), linux_identity(), request);
  ASSERT_TRUE(found && *found) << (found ? "" : found.error());
  // /echo-headers answers with the headers it received, as JSON in notes with lower-case names.
  // user-agent is quillet/ followed by the current version.
  Json headers = Json::parse(*(*found)->notes);
  EXPECT_EQ(headers["user-agent"], "quillet/6.0.0");
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_EQ(headers["x-channel"], "beta");
  EXPECT_EQ((*found)->headers, request.headers);
  // The caller's headers are kept together with the origin they were given for: scheme, host and
  // port.
  EXPECT_EQ((*found)->headers_origin, "https://127.0.0.1:" + std::to_string(server_->port()));

  // The caller's headers were given for the endpoint's server; a redirect elsewhere leaves them out.
  LoopbackServer other(*trusted_, folder_->path());
  // /away/<port>/ leads the request to the other server, whose different port makes it another
  // origin. The caller's header is dropped there, while the default ones are still sent.
  found = check_for_update(settings({server_->url("/away/" + std::to_string(other.port()) + "/echo-headers")}),
                           linux_identity(), request);
  ASSERT_TRUE(found && *found) << (found ? "" : found.error());
  headers = Json::parse(*(*found)->notes);
  EXPECT_FALSE(headers.contains("x-channel")) << headers.dump();
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_EQ(headers["user-agent"], "quillet/6.0.0");

  // A caller's accept replaces the default one instead of being sent beside it.
  request.headers = {{"accept", "application/vnd.quillet+json"}};
  found = check_for_update(settings({server_->url("/echo-headers")}), linux_identity(), request);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(Json::parse(*(*found)->notes)["accept"], "application/vnd.quillet+json");
}

TEST_F(UpdateCheck, RefusesCertificatesItCannotTrust) {
  const std::string valid_path = "/files/" + std::string("valid-cert.json");
  serve("valid-cert.json", dynamic_manifest("6.1.0"));
  LoopbackServer other_name_server(*other_name_, folder_->path());
  UpdaterSettings wrong_name = settings({other_name_server.url(valid_path)});
  wrong_name.ca_file = other_name_->cert.string();
  // These cases cover an unknown authority, the test authority left out by clearing ca_file, and a
  // certificate for another host even with its own authority trusted. Each fails while sending.
  const std::pair<const char*, UpdaterSettings> cases[] = {
      {"unknown authority", settings({untrusted_server_->url(valid_path)})},
      {"system store only", [&] {
         UpdaterSettings system_store = settings({server_->url(valid_path)});
         system_store.ca_file.reset();
         return system_store;
       }()},
      {"certificate for another host", wrong_name},
  };
  for (const auto& [name, case_settings] : cases) {
    auto found = check_for_update(case_settings, linux_identity(), {});
    ASSERT_FALSE(found) << name;
    EXPECT_TRUE(found.error().starts_with("error sending request for url")) << name << ": " << found.error();
  }
}

// Each helper builds a request with just one field set.
CheckRequest with_headers(HeaderList headers) {
  CheckRequest request;
  request.headers = std::move(headers);
  return request;
}
CheckRequest with_proxy(std::string proxy) {
  CheckRequest request;
  request.proxy = std::move(proxy);
  return request;
}
CheckRequest with_timeout(std::chrono::milliseconds timeout) {
  CheckRequest request;
  request.timeout = timeout;
  return request;
}

TEST_F(UpdateCheck, RefusesBadRequestSettings) {
  const std::string valid = serve("settings.json", dynamic_manifest("6.1.0"));
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    CheckRequest request;
    std::string error_start;
  };
  // The cases are an empty endpoint list, a header name with a space, a header value with CR LF, a
  // proxy without a scheme, a broken IPv6 host, and a 1 ms timeout.
  const Case cases[] = {
      {"no endpoints", {}, {}, "Updater does not have any endpoints set."},
      {"header name", {valid}, with_headers({{"Bad Name", "x"}}), "invalid HTTP header name"},
      {"header value", {valid}, with_headers({{"X-Ok", "a\r\nInjected: 1"}}), "invalid HTTP header value"},
      {"proxy that is no URL", {valid}, with_proxy("not a proxy"), "Bad scheme"},
      {"endpoint that is no URL", {"https://[oops/latest.json"}, {}, "Bad IPv6 address"},
      {"time-out", {valid}, with_timeout(std::chrono::milliseconds(1)), "error sending request for url"},
  };
  for (const auto& test : cases) {
    auto found = check_for_update(settings(test.endpoints), linux_identity(), test.request);
    ASSERT_FALSE(found) << test.name;
    EXPECT_TRUE(found.error().starts_with(test.error_start)) << test.name << ": " << found.error();
  }
}

// Sets proxy environment variables for the life of the object.
class ProxyEnvironment {
 public:
  // Overwrites any existing values; the destructor unsets both rather than restoring what was
  // there.
  ProxyEnvironment(const char* https_proxy, const char* no_proxy) {
    setenv("https_proxy", https_proxy, 1);
    setenv("NO_PROXY", no_proxy, 1);
  }
  ~ProxyEnvironment() {
    unsetenv("https_proxy");
    unsetenv("NO_PROXY");
  }
};

TEST_F(UpdateCheck, HonoursTheProxyEnvironmentAndTheCallersProxy) {
  const std::string valid = serve("proxied.json", dynamic_manifest("6.1.0"));
  // Nothing is expected to answer on loopback port 9, so a request sent through this proxy fails.
  const std::string dead_proxy = "http://127.0.0.1:9";
  {
    ProxyEnvironment environment(dead_proxy.c_str(), "");
    auto found = check_for_update(settings({valid}), linux_identity(), {});
    ASSERT_FALSE(found) << "the environment's proxy was not used";
    EXPECT_TRUE(found.error().starts_with("error sending request for url")) << found.error();
  }
  {
    // NO_PROXY exempts loopback from the environment's proxy, but not from the caller's.
    ProxyEnvironment environment(dead_proxy.c_str(), "127.0.0.1");
    auto direct = check_for_update(settings({valid}), linux_identity(), {});
    EXPECT_TRUE(direct && *direct) << (direct ? "no update" : direct.error());
    auto proxied = check_for_update(settings({valid}), linux_identity(), with_proxy(dead_proxy));
    ASSERT_FALSE(proxied) << "the caller's proxy was bypassed";
    EXPECT_TRUE(proxied.error().starts_with("error sending request for url")) << proxied.error();
  }
}

// One http endpoint among https ones refuses the whole list unless the insecure flag is set. The
// scheme check ignores case.
TEST(UpdateSettings, RefuseEndpointsWithoutHttpsUnlessAllowed) {
  UpdaterSettings settings;
  settings.endpoints = {"https://updates.example/latest.json", "http://updates.example/latest.json"};
  auto refused = validate_settings(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  settings.dangerous_insecure_transport_protocol = true;
  EXPECT_TRUE(validate_settings(settings));
  settings = {};
  settings.endpoints = {"HTTPS://updates.example/latest.json"};
  EXPECT_TRUE(validate_settings(settings));
}

// Placeholders are filled in both their literal and %7B%7B-encoded forms, and every occurrence is
// replaced. current_version is percent-encoded, so + becomes %2B. {{target}} is the OS unless a
// target is given, so windows-x86_64 with arch x86_64 gives windows-x86_64-x86_64.
TEST(EndpointPlaceholders, AreFilledInBothEncodings) {
  PlatformIdentity identity = linux_identity("appimage");
  identity.current_version = "1.0.0+build";
  const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
      {"https://u.example/quillet/latest.json", std::nullopt, "https://u.example/quillet/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}", std::nullopt,
       "https://u.example/linux/x86_64/1.0.0%2Bbuild?kind=appimage"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D",
       "windows-x86_64", "https://u.example/windows-x86_64-x86_64/1.0.0%2Bbuild/appimage"},
      {"https://u.example/{{target}}/{{target}}", "beta", "https://u.example/beta/beta"},
  };
  for (const auto& [endpoint, target, expected] : cases) EXPECT_EQ(expand_endpoint(endpoint, identity, target), expected);
  // With no package kind, {{bundle_type}} becomes unknown.
  EXPECT_EQ(expand_endpoint("https://u.example/{{bundle_type}}", linux_identity(), std::nullopt), "https://u.example/unknown");
  identity.current_version = "6.0.0-\x01\xc3\xa9";
  // Control and non-ASCII bytes are percent-encoded one byte at a time in upper-case hex.
  EXPECT_EQ(expand_endpoint("{{current_version}}", identity, std::nullopt), "6.0.0-%01%C3%A9");
}

}  // namespace
}  // namespace quillet::updater
