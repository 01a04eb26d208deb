#include "services/updater/update_download.h"

#include <gtest/gtest.h>

#include "services/updater/url.h"
#include "tests/fixtures/updater/updater_fixtures.h"

namespace quillet::updater {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::Certificate;
using testing::LoopbackServer;
using testing::MinisignKey;
using testing::TempDir;
using testing::write_file;

class UpdateDownload : public ::testing::Test {
 protected:
  // Runs once for the suite, so every test shares one server and one folder; file names must
  // differ between tests unless a test rewrites a file on purpose.
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    certificate_ = new Certificate(Certificate::make(folder_->path(), "server", "IP:127.0.0.1"));
    server_ = new LoopbackServer(*certificate_, folder_->path());
    key_ = new MinisignKey(folder_->path(), "release");
    other_key_ = new MinisignKey(folder_->path(), "other");
  }
  // Deletes in reverse order of creation, so the server and the keys go before the certificate and
  // folder they were built from.
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete server_;
    delete certificate_;
    delete folder_;
  }

  // Serves contents as name and answers a found update for it, signed by signer.
  static FoundUpdate update_for(const std::string& name, const std::string& contents, const MinisignKey& signer,
                                const std::string& route = "/files/") {
    write_file(folder_->path() / name, contents);
    FoundUpdate update;
    update.version = *parse_semantic_version("6.1.0");
    update.download = {server_->url(route + name), signer.sign(folder_->path() / name)};
    return update;
  }

  // Trusts only the test certificate and the release key, so a file signed by other_key_ is
  // refused.
  static UpdaterSettings settings() {
    UpdaterSettings settings;
    settings.endpoints = {server_->url("/files/latest.json")};
    settings.public_key = key_->public_key_setting();
    settings.ca_file = certificate_->cert.string();
    return settings;
  }

  // Describes the running program as version 6.0.0 on linux x86_64, below the 6.1.0 that
  // update_for stamps on each update.
  static PlatformIdentity identity() { return {"Quillet", "6.0.0", *parse_semantic_version("6.0.0"), "linux", "x86_64", {}}; }

  std::expected<std::vector<uint8_t>, std::string> download(const FoundUpdate& update,
                                                             const UpdaterSettings& with = settings()) {
    // The callback appends to this test's events_, which starts empty for each test, so loops that
    // reuse the fixture clear it first.
    return download_update(update, with, identity(), {}, std::nullopt, [this](const Json& event) { events_.push_back(event); });
  }

  std::vector<Json> events_;
  static TempDir* folder_;
  static Certificate* certificate_;
  static LoopbackServer* server_;
  static MinisignKey* key_;
  static MinisignKey* other_key_;
};
TempDir* UpdateDownload::folder_ = nullptr;
Certificate* UpdateDownload::certificate_ = nullptr;
LoopbackServer* UpdateDownload::server_ = nullptr;
MinisignKey* UpdateDownload::key_ = nullptr;
MinisignKey* UpdateDownload::other_key_ = nullptr;

TEST_F(UpdateDownload, ReportsProgressAndAnswersVerifiedBytes) {
  // The literal is split after \x7f because a hex escape would otherwise absorb the following hex
  // digit E; the body is 4 + 300000 = 300004 bytes.
  const std::string contents = "\x7f" "ELF" + std::string(300'000, 'a');
  for (const std::string route : {"/files/", "/stream/"}) {
    events_.clear();
    auto bytes = download(update_for("installer.AppImage", contents, *key_, route));
    ASSERT_TRUE(bytes) << route << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), contents);
    ASSERT_GE(events_.size(), 3u);
    // The /files/ route states a length, so Started carries 300004; the /stream/ route sends none,
    // so contentLength is null.
    Json expected_length = route == "/files/" ? Json(contents.size()) : Json(nullptr);
    EXPECT_EQ(events_.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", expected_length}}}})) << route;
    EXPECT_EQ(events_.back(), (Json{{"event", "Finished"}}));
    size_t total = 0;
    // Skips the first and last events, leaving only the Progress events, whose chunk lengths must
    // add up to the whole body.
    for (size_t i = 1; i + 1 < events_.size(); ++i) {
      EXPECT_EQ(events_[i]["event"], "Progress");
      total += events_[i]["data"]["chunkLength"].get<size_t>();
    }
    EXPECT_EQ(total, contents.size()) << route;
  }
}

// Chunks that arrive faster than a page draws travel as one Progress; chunks that arrive apart
// (the slow server sends 32 KiB every 100 ms) are each reported when they come.
TEST_F(UpdateDownload, ReportsProgressAtMostOnceAFrameYetAsTheBytesCome) {
  struct Case {
    const char* route;
    size_t size;
  };
  for (const Case test : {Case{"/files/", 8'000'000}, Case{"/slow/", 4 * 32 * 1024}}) {
    events_.clear();
    // The four header bytes plus size - 4 filler bytes make the body exactly test.size; for /slow/
    // that is 131072 bytes, four 32 KiB chunks.
    const std::string contents = "\x7f" "ELF" + std::string(test.size - 4, 'p');
    const auto started = std::chrono::steady_clock::now();
    auto bytes = download(update_for("progress.AppImage", contents, *key_, test.route));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(bytes) << test.route << bytes.error();
    size_t reports = 0;
    size_t total = 0;
    for (const Json& event : events_) {
      if (event["event"] != "Progress") continue;
      ++reports;
      total += event["data"]["chunkLength"].get<size_t>();
    }
    EXPECT_EQ(total, contents.size()) << test.route;
    // The first chunk at once, the last ones before Finished, and one a frame between.
    EXPECT_LE(reports, 2 + static_cast<size_t>(elapsed / kProgressInterval)) << test.route;
    if (std::string(test.route) == "/slow/") {
      // The four slow chunks arrive about 100 ms apart, so each one must get its own report rather
      // than being merged.
      EXPECT_GE(reports, 4u);
    }
  }
}

// With no bytes to report, not even Started is expected, and the empty body must still pass
// signature verification.
TEST_F(UpdateDownload, EmptyBodyGivesOnlyFinishedAndIsVerified) {
  auto bytes = download(update_for("empty.bin", "", *key_));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(bytes->empty());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], (Json{{"event", "Finished"}}));
}

TEST_F(UpdateDownload, RefusesBytesThatDoNotVerify) {
  FoundUpdate tampered = update_for("tampered.bin", "MZ original", *key_);
  // The replacement has the same 11-byte length as the signed text, so only the content differs
  // from what was signed.
  write_file(folder_->path() / "tampered.bin", "MZ changed!");
  // Large enough to be digested in several pieces while it streams, its last byte changed.
  const std::string large(3'000'000, 'L');
  FoundUpdate tampered_stream = update_for("tampered-stream.bin", large, *key_, "/stream/");
  // Only the final byte changes, so verification can fail only after the whole stream has been
  // digested.
  write_file(folder_->path() / "tampered-stream.bin", large.substr(0, large.size() - 1) + "M");
  struct Case {
    const char* name;
    FoundUpdate update;
    std::string error;
  };
  // An update signed by other_key_ fails on the key check before its bytes are verified, which
  // gives it a different message.
  const Case cases[] = {
      {"another key", update_for("other-key.bin", "MZ installer", *other_key_),
       "The signature was created with a different key than the one provided"},
      {"tampered bytes", tampered, "The signature verification failed"},
      {"tampered bytes, streamed without a length", tampered_stream, "The signature verification failed"},
  };
  for (const auto& test : cases) {
    auto bytes = download(test.update);
    ASSERT_FALSE(bytes) << test.name;
    EXPECT_EQ(bytes.error(), test.error) << test.name;
  }
}

// The limits apply to every case, because the loop downloads each one with the same limited
// settings.
TEST_F(UpdateDownload, EndsBodiesBeyondTheLimitAndStalledTransfers) {
  UpdaterSettings limited = settings();
  limited.limits.installer.max_body_bytes = 200'000;
  limited.limits.installer.stall_time = std::chrono::seconds(1);
  // 4 + 300000 = 300004 bytes, above the 200000-byte limit, and the /files/ route states this
  // length up front.
  FoundUpdate large = update_for("large.AppImage", "\x7f" "ELF" + std::string(300'000, 'a'), *key_);
  FoundUpdate endless = large;
  endless.download.url = server_->url("/endless");
  FoundUpdate stalled = large;
  stalled.download.url = server_->url("/stall");
  // 1 KiB/s would take 100 s for its 100 kB; 4 KiB/s is asked for.
  limited.limits.installer.min_bytes_per_second = 4096;
  FoundUpdate trickling = large;
  trickling.download.url = server_->url("/trickle");
  struct Case {
    const char* name;
    const FoundUpdate& update;
    std::string error;
  };
  const Case cases[] = {
      {"stated length beyond the limit", large, "the response body is larger than the limit of 200000 bytes"},
      {"endless body", endless, "the response body is larger than the limit of 200000 bytes"},
      {"stalled", stalled, "Operation too slow"},
      {"trickling below the minimum rate", trickling, "Operation too slow"},
  };
  for (const Case& c : cases) {
    events_.clear();
    auto bytes = download(c.update, limited);
    ASSERT_FALSE(bytes) << c.name;
    // Only a substring is required, because the error text can carry more around the expected
    // words.
    EXPECT_NE(bytes.error().find(c.error), std::string::npos) << c.name << ": " << bytes.error();
    // A failed download may have reported Started or Progress, but it must never end with
    // Finished.
    EXPECT_TRUE(events_.empty() || events_.back()["event"] != "Finished") << c.name;
  }
}

TEST_F(UpdateDownload, RefusesPlainHttpUnlessAllowed) {
  FoundUpdate plain = update_for("plain.AppImage", "\x7f" "ELF", *key_);
  plain.download.url = "http://127.0.0.1:9/plain.AppImage";
  auto bytes = download(plain);
  ASSERT_FALSE(bytes);
  // A plain-http URL is refused before any request is made, so no event is reported.
  EXPECT_EQ(bytes.error(), "The update's download URL must use a secure protocol like `https`.");
  EXPECT_TRUE(events_.empty());

  UpdaterSettings insecure = settings();
  insecure.dangerous_insecure_transport_protocol = true;
  bytes = download(plain, insecure);
  ASSERT_FALSE(bytes);
  // Once insecure transport is allowed, the request is really attempted and fails at the
  // transport, so the error names the URL.
  EXPECT_TRUE(bytes.error().starts_with("error sending request for url (http://127.0.0.1:9/")) << bytes.error();
}

// Headers attached to an update found by a check should reach only the origin of that check, while
// headers passed for the download itself go wherever the download goes.
TEST_F(UpdateDownload, TheCheckHeadersGoOnlyToTheServerTheyWereGivenFor) {
  LoopbackServer other(*certificate_, folder_->path());
  // Both servers serve the same folder, so their requests land in the same log.
  const fs::path log = folder_->path() / "requests.log";
  struct Case {
    const char* name;
    std::string url;
    HeaderList download_headers;
    int answering_port;
    bool token_sent;
  };
  const std::string logged = "/logged/headers.AppImage";
  const Case cases[] = {
      {"the checked server", server_->url(logged), {}, server_->port(), true},
      {"another port", other.url(logged), {}, other.port(), false},
      {"a redirect to another port", server_->url("/away/" + std::to_string(other.port()) + logged), {}, other.port(), false},
      {"the download's own headers", other.url(logged), {{"Authorization", "Bearer secret"}}, other.port(), true},
  };
  for (const auto& test : cases) {
    // Removing the log before each case means its first line belongs to that case's download.
    fs::remove(log);
    FoundUpdate update = update_for("headers.AppImage", "\x7f" "ELF", *key_);
    update.download.url = test.url;
    update.headers = {{"Authorization", "Bearer secret"}};
    // Ties the check headers to server_'s origin; "another port" shares the host but not the port,
    // so the origins differ.
    update.headers_origin = url_origin(server_->url("/latest.json"));
    // download_update is called directly so that each case can pass its own download headers; the
    // events are not needed here.
    auto bytes = download_update(update, settings(), identity(), test.download_headers, std::nullopt, [](const Json&) {});
    ASSERT_TRUE(bytes) << test.name << ": " << bytes.error();
    auto lines = testing::read_file(log);
    // The first logged line is a JSON record of one request, with the port that answered it and
    // its lower-cased headers.
    Json request = Json::parse(lines.substr(0, lines.find('\n')));
    EXPECT_EQ(request["port"], test.answering_port) << test.name;
    EXPECT_EQ(request["headers"].contains("authorization"), test.token_sent) << test.name << ": " << request.dump();
    // Every case, including the redirected one, must ask for application/octet-stream.
    EXPECT_EQ(request["headers"]["accept"], "application/octet-stream") << test.name;
  }
}

TEST_F(UpdateDownload, ReportsStatusAndTransportFailures) {
  FoundUpdate missing = update_for("present.bin", "MZ", *key_);
  missing.download.url = server_->url("/files/absent.bin");
  auto bytes = download(missing);
  ASSERT_FALSE(bytes);
  // A non-success status becomes an error before any body is read, so no event is reported.
  EXPECT_EQ(bytes.error(), "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(events_.empty());

  missing.download.url = testing::unreachable_url();
  bytes = download(missing);
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().starts_with("error sending request for url")) << bytes.error();
}

}  // namespace
}  // namespace quillet::updater
