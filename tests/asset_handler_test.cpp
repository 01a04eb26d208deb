/*
 * Tests how embedded assets are served: how a request URL becomes a table key, which fallbacks
 * apply, how the content type is chosen, how the Content-Security-Policy header is built from a
 * base policy plus nonces and hashes, and how documents are made valid UTF-8. FixtureTable builds
 * a small table of Brotli-compressed files, so serve_asset must decompress each body before
 * returning it. ShippedTable checks the table the build made and skips its tests while the needed
 * files are missing. The compress and header helpers are shared by both fixtures.
 */
#include "assets/asset_handler.h"

#include <algorithm>
#include <regex>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "config/config.h"

namespace quillet::assets {
namespace {

using namespace std::string_literals;

// The base policy handed to serve_asset. The expected headers below are this text with 'self',
// nonces and hashes spliced into script-src and style-src.
constexpr std::string_view kShippedPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self' https://quillet.example";
// Each served response must echo this as Access-Control-Allow-Origin. ShippedTable also prefixes
// it to request paths.
constexpr std::string_view kOrigin = "quillet://localhost";

// A WebP file header: RIFF container, WEBP form, then a VP8L chunk.
const std::string kWebp = "RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0"s;
// Unknown paths fall back to this document, so many cases below expect its body.
const std::string kIndex = "<!DOCTYPE html>\n<html><head><script type=\"module\" src=\"main.js\"></script></head></html>\n";
// Two script placeholders surround one style placeholder. The nonce test relies on this order:
// numbers[0] and numbers[2] belong to scripts, numbers[1] to the style.
const std::string kNonced =
    "<!doctype html><script nonce=\"__QUILLET_SCRIPT_NONCE__\">a()</script>"
    "<style nonce=\"__QUILLET_STYLE_NONCE__\">p{}</style><script nonce=\"__QUILLET_SCRIPT_NONCE__\">b()</script>";

// Compresses at quality 5. The buffer is sized for the worst case, then shrunk to the length the
// encoder writes back through &size.
std::vector<unsigned char> compress(std::string_view data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::vector<unsigned char> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Matches the name exactly and returns the first hit. "<absent>" lets tests assert that a header
// was not sent.
std::string header(const shell::PageResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// A small page: a document, a script, a style sheet, an image under two names, a second document
// with nonce placeholders and its own hashes, and documents reached by the ".html" and
// "/index.html" fallbacks.
class FixtureTable : public testing::Test {
 protected:
  void SetUp() override {
    const std::pair<std::string, std::string> files[] = {
        {"/index.html", kIndex},
        {"/main.js", "export const answer = 42;\n"},
        {"/styles.css", "body { margin: 0; }\n"},
        {"/assets/journal.webp", kWebp},
        {"/about.html", "<html><body>about</body></html>"},
        {"/docs/index.html", "<html><body>docs</body></html>"},
        {"/nonced.html", kNonced},
        {"/broken.html", "<html>caf\xe9</html>"},
    };
    // Indices follow the files array, so bodies_[3] is the WebP body.
    for (const auto& [key, content] : files) {
      keys_.push_back(key);
      bodies_.push_back(compress(content));
    }
    // The ".png" key reuses the WebP bytes, so the served type must come from the body's
    // signature, not the name.
    keys_.push_back("/assets/journal.png");
    bodies_.push_back(bodies_[3]);
    // Entries are made only once keys_ and bodies_ are complete, including the extra ".png" alias.
    for (size_t i = 0; i < keys_.size(); ++i) assets_.push_back({keys_[i], bodies_[i]});
    table_ = {assets_, page_hashes_, global_hashes_};
  }

  // Tests pass "" as the policy to check that no header is added.
  shell::PageResponse serve(std::string_view url, std::string_view policy = kShippedPolicy) const {
    return serve_asset(table_, {std::string(policy), std::string(kOrigin)}, url);
  }

  // Per-page hashes apply only to /nonced.html. "/index.html" has an empty list, so its header
  // gains only the global hash.
  static constexpr HashSource nonced_hashes_[] = {{HashTarget::Style, "'sha256-page-style'"},
                                                  {HashTarget::Script, "'sha256-page-script'"}};
  static constexpr PageHashes page_hashes_[] = {{"/index.html", {}}, {"/nonced.html", nonced_hashes_}};
  static constexpr HashSource global_hashes_[] = {{HashTarget::Script, "'sha256-global'"}};
  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> bodies_;
  std::vector<EmbeddedAsset> assets_;
  AssetTable table_;
};

TEST_F(FixtureTable, ResolvesRequestsToEntries) {
  const std::string index_policy =
      "default-src 'self'; script-src 'self' 'sha256-global'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
      "connect-src 'self' https://quillet.example";
  struct Case {
    const char* url;
    std::string body;
    const char* type;
    std::string policy;
  };
  // Query and fragment are cut, and %2E decodes to a dot. A bare "/about" finds about.html and
  // "/docs/" finds docs/index.html. "assets/", unknown names and broken escapes match no key and
  // fall back to index.html with status 200. Only documents carry a policy.
  const Case cases[] = {
      {"quillet://localhost/", kIndex, "text/html", index_policy},
      {"quillet://localhost", kIndex, "text/html", index_policy},
      {"quillet://localhost/index.html?x=1#y", kIndex, "text/html", index_policy},
      {"quillet://localhost/main%2Ejs", "export const answer = 42;\n", "text/javascript", "<absent>"},
      {"quillet://localhost/styles.css", "body { margin: 0; }\n", "text/css", "<absent>"},
      {"quillet://localhost/nowhere", kIndex, "text/html", index_policy},
      {"quillet://localhost/assets/", kIndex, "text/html", index_policy},
      {"quillet://localhost/about", "<html><body>about</body></html>", "text/html", index_policy},
      {"quillet://localhost/docs/", "<html><body>docs</body></html>", "text/html", index_policy},
      {"quillet://localhost/assets/journal.webp", kWebp, "image/webp", "<absent>"},
      {"quillet://localhost/assets/journal.png", kWebp, "image/webp", "<absent>"},
      {"quillet://localhost/MAIN.js", kIndex, "text/html", index_policy},  // keys are case-sensitive
      {"quillet://localhost/main%zzjs", kIndex, "text/html", index_policy},
      {"quillet://localhost/main.js%", kIndex, "text/html", index_policy},
      {"quillet://localhost/%ff", kIndex, "text/html", index_policy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = serve(c.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(header(response, "Content-Type"), c.type);
    EXPECT_EQ(header(response, "Content-Security-Policy"), c.policy);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), kOrigin);
  }
}

TEST_F(FixtureTable, NoncesReplacePlaceholdersAndAreAllowedInOrder) {
  const auto response = serve("quillet://localhost/nonced.html");
  // Captures the decimal digits that replaced each placeholder.
  const std::regex nonce_attribute(R"re(nonce="(\d+)")re");
  std::vector<std::string> numbers;
  for (std::sregex_iterator it(response.body.begin(), response.body.end(), nonce_attribute), end; it != end; ++it) {
    numbers.push_back((*it)[1]);
  }
  ASSERT_EQ(numbers.size(), 3u) << response.body;
  EXPECT_EQ(response.body.find("__QUILLET_"), std::string::npos);
  const std::string policy = header(response, "Content-Security-Policy");
  // script-src gets 'self', then script nonces in document order, then the global hash, then the
  // page's hashes.
  EXPECT_NE(policy.find("script-src 'self' 'nonce-" + numbers[0] + "' 'nonce-" + numbers[2] +
                        "' 'sha256-global' 'sha256-page-script';"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + numbers[1] + "' 'sha256-page-style';"),
            std::string::npos)
      << policy;

  // Every load gets new numbers.
  EXPECT_NE(serve("quillet://localhost/nonced.html").body, response.body);
}

TEST_F(FixtureTable, DocumentsBecomeValidUtf8) {
  // The lone 0xe9 byte is not valid UTF-8 and becomes the three-byte replacement character.
  EXPECT_EQ(serve("quillet://localhost/broken.html").body, "<html>caf\xef\xbf\xbd</html>");
}

TEST_F(FixtureTable, EmptyPolicyAddsNoHeader) {
  EXPECT_EQ(header(serve("quillet://localhost/", ""), "Content-Security-Policy"), "<absent>");
}

TEST(ServeAsset, TableWithoutDocumentAnswersNotFound) {
  // An empty table has no index.html, so the fallback has nothing to serve and the answer is 404.
  const auto response = serve_asset(AssetTable{}, {std::string(kShippedPolicy), std::string(kOrigin)}, "quillet://localhost/");
  EXPECT_EQ(response.status, 404);
}

TEST(ServeAsset, CorruptEntryAnswersServerError) {
  // These bytes do not decompress. An empty policy is used, so a failed decompression is the only
  // cause left for the 500.
  static constexpr unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset assets[] = {{"/index.html", garbage}};
  const auto response = serve_asset(AssetTable{assets, {}, {}}, {"", std::string(kOrigin)}, "quillet://localhost/");
  EXPECT_EQ(response.status, 500);
}

TEST(RequestedPath, CutsDecodesAndDefaults) {
  // Steps in order: cut at '?' or '#', drop one leading and one trailing slash, default an empty
  // result to "index.html", then percent-decode and repair UTF-8. For example, "//" becomes "" and
  // then "index.html", while "///" leaves "/". A "/" inside the query is cut before the slash
  // rules run. A path without the scheme works the same way.
  const std::pair<const char*, std::string> cases[] = {
      {"quillet://localhost/", "index.html"},
      {"quillet://localhost", "index.html"},
      {"quillet://localhost?x#y", "index.html"},
      {"quillet://localhost/index.html?a=/b#c", "index.html"},
      {"quillet://localhost/assets/", "assets"},
      {"quillet://localhost//", "index.html"},
      {"quillet://localhost///", "/"},  // only one slash is cut at each end
      {"quillet://localhost/main%2Ejs", "main.js"},
      {"quillet://localhost/a%20b", "a b"},
      {"quillet://localhost/%C3%A9", "\xc3\xa9"},
      {"quillet://localhost/%zz%2", "%zz%2"},            // not an escape: kept as written
      {"quillet://localhost/%FF", "\xef\xbf\xbd"},      // invalid UTF-8 after decoding
      {"quillet://localhost/%E2%82", "\xef\xbf\xbd"},   // truncated sequence: one replacement
      {"quillet://localhost/%2F", "/"},                 // decoded after the slashes are cut
      {"/styles.css", "styles.css"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(requested_path(url), expected) << url;
}

TEST(ValidUtf8, ReplacesEachMaximalBrokenSequence) {
  // A truncated but otherwise well-formed prefix, such as "\xe2\x82" before "x", becomes one
  // replacement. A byte that cannot begin or continue a valid sequence is replaced on its own, so
  // the overlong pair gives two, the surrogate three and the out-of-range sequence four.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x93", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x93"},
      {"a\xc0\xafz", "a\xef\xbf\xbd\xef\xbf\xbdz"},                         // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},             // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xe2\x82x", "\xef\xbf\xbdx"},
      {"\xf0\x9f\x93", "\xef\xbf\xbd"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(valid_utf8(input), expected) << testing::PrintToString(input);
}

TEST(ContentType, SignatureFirstThenExtension) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  const std::string bitmap = "BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s;
  // A body signature wins over the extension: WebP bytes named ".png" are image/webp, and PNG
  // bytes named ".bin" are image/png. Signatures need more than a prefix, since "BM" alone does
  // not match. HTML is still recognized after leading whitespace and in capitals. A path whose
  // extension is not known, including one without a dot, gets text/html.
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"main.js", "export {};", "text/javascript"},
      {"module.mjs", "import './a.js';", "text/javascript"},
      {"theme.less", "@x: 1;", "text/css"},
      {"BMW.css", "BMW { color: red }", "text/css"},  // "BM" alone is not a bitmap
      {"picture.png", kWebp, "image/webp"},
      {"picture.bin", png, "image/png"},
      {"picture.bmp", bitmap, "image/bmp"},
      {"logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"feed.rss", "<?xml version=\"1.0\"?><rss/>", "text/xml"},
      {"index.html", "<!DOCTYPE html><html></html>", "text/html"},
      {"nowhere", "\n  <HTML lang=en>", "text/html"},
      {"styles.css", "<!DOCTYPE html>", "text/html"},  // a fallback document keeps its own type
      {"notes.txt", "just words", "text/plain"},
      {"data.json", "{\"a\": 1}", "application/json"},
      {"data.jsonld", "{}", "application/ld+json"},
      {"favicon.ico", "\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
      {"clip.mp4", "\0\0\0\x18" "ftypisom\0\0\2\0"s, "video/mp4"},
      {"clip.webm", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"font.woff2", "wOF2\0\1\0\0"s, "font/woff2"},
      {"module.wasm", "\0asm\1\0\0\0"s, "application/wasm"},
      {"archive.zip", "PK\3\4\x14\0"s, "application/zip"},
      {"doc.pdf", "%PDF-1.7\n", "application/pdf"},
      {"README", "words", "text/html"},       // no "." : the whole path is the extension
      {"v1.2/readme", "words", "text/html"},  // text after the last "."
      {"table.csv", "a,b", "text/csv"},
  };
  for (const auto& [path, body, type] : cases) EXPECT_EQ(content_type(path, body), type) << path;
}

// Directives are split at ';' and rejoined with "; ", which tidies doubled and trailing spaces.
// Only script-src and style-src are extended. A directive that gets nothing, such as style-src in
// the 'none' case, is neither created nor changed. Each nonce is printed in full decimal, as the
// largest uint64_t shows.
TEST(PolicyHeader, AddsSelfNoncesAndHashes) {
  const HashSource global[] = {{HashTarget::Script, "'sha256-g'"}};
  const HashSource mixed[] = {{HashTarget::Script, "'sha256-s1'"}, {HashTarget::Style, "'sha256-t'"},
                              {HashTarget::Script, "'sha256-s2'"}};
  const uint64_t two[] = {18446744073709551615ull, 7};
  const uint64_t one[] = {9};
  struct Case {
    const char* name;
    std::string_view policy;
    std::span<const uint64_t> script_nonces;
    std::span<const uint64_t> style_nonces;
    std::span<const HashSource> hashes;
    const char* expected;
  };
  // A hash goes only to the directive named by its HashTarget. Nonces keep their span order, and
  // hashes follow in list order.
  const Case cases[] = {
      {"shipped page", kShippedPolicy, {}, {}, global,
       "default-src 'self'; script-src 'self' 'sha256-g'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
       "connect-src 'self' https://quillet.example"},
      {"nothing applies", "default-src 'self';  img-src  'self' ", {}, {}, {},
       "default-src 'self'; img-src 'self'"},
      {"missing directive is created with 'self' first", "default-src 'none'", one, {}, {},
       "default-src 'none'; script-src 'self' 'nonce-9'"},
      {"'self' is added when absent", "script-src https://cdn.example", {}, {}, global,
       "script-src https://cdn.example 'self' 'sha256-g'"},
      {"nonces in order, then hashes in list order", kShippedPolicy, two, one, mixed,
       "default-src 'self'; script-src 'self' 'nonce-18446744073709551615' 'nonce-7' 'sha256-s1' 'sha256-s2'; "
       "style-src 'self' 'unsafe-inline' 'nonce-9' 'sha256-t'; img-src 'self'; connect-src 'self' "
       "https://quillet.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_policy_header(c.policy, c.script_nonces, c.style_nonces, c.hashes), c.expected) << c.name;
  }
}

TEST(ReplacePlaceholder, NumbersEachOccurrence) {
  uint64_t next = 0;
  // Each occurrence, even the adjacent "XX", gets its own call to the generator, left to right.
  // The returned nonces list those values in the same order.
  const auto result = replace_placeholder("<a n=X><b n=X>XX", "X", [&] { return ++next; });
  EXPECT_EQ(result.text, "<a n=1><b n=2>34");
  EXPECT_EQ(result.nonces, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// The table the build made from the page's own files.
class ShippedTable : public testing::Test {
 protected:
  void SetUp() override {
    // Without index.html every test in this fixture is skipped, not failed.
    if (!resolve_asset(embedded_asset_table(), "index.html")) GTEST_SKIP() << "the page has no index.html yet";
  }
  // Skips the test while the page lacks a file it checks.
  static bool has(std::string_view key) {
    const auto& assets = embedded_asset_table().assets;
    // Keys are compared exactly, so callers pass paths with the leading "/".
    return std::ranges::find(assets, key, &EmbeddedAsset::key) != assets.end();
  }
  static shell::PageResponse serve(std::string_view path) {
    return serve_asset(embedded_asset_table(), {std::string(kShippedPolicy), std::string(kOrigin)},
                       std::string(kOrigin) + std::string(path));
  }
};

TEST_F(ShippedTable, DocumentCarriesOneGlobalScriptHashAndNoNonce) {
  const auto response = serve("/");
  EXPECT_EQ(header(response, "Content-Type"), "text/html");
  const std::string policy = header(response, "Content-Security-Policy");
  // The document carries exactly one sha256 hash of 44 base64 characters ending in "=", and no
  // nonce, because the shipped document has no placeholders.
  EXPECT_TRUE(std::regex_search(policy, std::regex("(^|; )script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='(;|$)"))) << policy;
  EXPECT_TRUE(std::regex_search(policy, std::regex("(^|; )style-src 'self' 'unsafe-inline'(;|$)"))) << policy;
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
}

TEST_F(ShippedTable, ScriptAndStyleSheetCarryNoPolicy) {
  for (const auto& [path, type] : {std::pair{"/main.js", "text/javascript"}, std::pair{"/styles.css", "text/css"}}) {
    // GTEST_SKIP ends the whole test, so paths after the first missing one go unchecked.
    if (!has(path)) GTEST_SKIP() << path << " is not in the page yet";
    const auto response = serve(path);
    EXPECT_EQ(header(response, "Content-Type"), type) << path;
    EXPECT_EQ(header(response, "Content-Security-Policy"), "<absent>") << path;
  }
}

TEST_F(ShippedTable, JournalImageServesWebpUnderBothNames) {
  if (!has("/assets/journal-2024-02-12.webp")) GTEST_SKIP() << "the journal image is not in the page yet";
  // Both names must give the same WebP bytes and type, as in the fixture table.
  const auto webp = serve("/assets/journal-2024-02-12.webp");
  const auto png = serve("/assets/journal-2024-02-12.png");
  EXPECT_EQ(header(png, "Content-Type"), "image/webp");
  EXPECT_TRUE(png.body.starts_with("RIFF"));
  EXPECT_EQ(png.body, webp.body);
}

TEST_F(ShippedTable, BuildSettingsComeFromTheBuildNotFromTheCheckedInDefaults) {
  const auto settings = serve("/build-settings.js");
  EXPECT_EQ(header(settings, "Content-Type"), "text/javascript");
  // The build's macros are joined to the quotes as adjacent string literals, so the check finds
  // each value in single quotes.
  EXPECT_NE(settings.body.find("'" QUILLET_JOURNAL_URL "'"), std::string::npos) << settings.body;
  EXPECT_NE(settings.body.find("'" QUILLET_WEBSITE_ORIGIN "'"), std::string::npos) << settings.body;
  // Any '@' in the body counts as a placeholder the build left unfilled.
  EXPECT_EQ(settings.body.find('@'), std::string::npos) << "an unfilled placeholder: " << settings.body;
}

// The page's first-size check and responsive size read these; they must be the sizes the host
// gives the card window.
TEST_F(ShippedTable, BuildSettingsCarryTheCardWindowSizesTheHostApplies) {
  const auto settings = serve("/build-settings.js").body;
  const auto window = make_app_config().window;
  // Sizes are cut to whole numbers by the int cast, so 360.0 prints as "360" to match the script's
  // text.
  const auto number = [](double value) { return std::to_string(static_cast<int>(value)); };
  const std::string expected[] = {
      "CARD_SIZE = { width: " + number(window.inner_size.width) + ", height: " + number(window.inner_size.height),
      "minWidth: " + number(window.min_inner_size.width) + ",",
      "maxWidth: " + number(window.max_inner_size.width) + ",",
      "minHeight: " + number(window.min_inner_size.height) + ",",
      "maxHeight: " + number(window.max_inner_size.height) + ",",
  };
  for (const auto& text : expected) EXPECT_NE(settings.find(text), std::string::npos) << text << "\n" << settings;
}

}  // namespace
}  // namespace quillet::assets
