// Feeds arbitrary bytes to the request side of the asset handler (as a URL, a body, a policy and
// a document) and checks the promises the handler makes about its results.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/asset_handler.h"
#include "assets/page_hashes.h"

namespace {

using namespace quillet::assets;

void require(bool condition) {
  if (!condition) std::abort();
}

// One document, so every request resolves.
constexpr unsigned char kIndexBrotli[] = {0x0b, 0x01, 0x80, 0x3c, 0x70, 0x3e, 0x03};  // "<p>"
constexpr EmbeddedAsset kAssets[] = {{"/index.html", kIndexBrotli}};
constexpr HashSource kHashes[] = {{HashTarget::Script, "'sha256-a'"}, {HashTarget::Style, "'sha256-b'"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string path = requested_path(input);
  require(!path.empty() && valid_utf8(path) == path);
  require(!content_type(path, input).empty());
  require(valid_utf8(valid_utf8(input)) == valid_utf8(input));

  const uint64_t nonces[] = {1, 2};
  const std::string header = build_policy_header(input, nonces, {}, kHashes);
  require(header.find("'nonce-1' 'nonce-2' 'sha256-a'") != std::string::npos);
  require(build_policy_header(header, {}, {}, {}) == header);  // a built header reads back as itself

  for (const InlineElement& element : inline_elements(input)) {
    require(input.find(element.content) != std::string_view::npos);
  }

  const auto response = serve_asset(AssetTable{kAssets, {}, kHashes}, {"script-src 'self'", "quillet://localhost"}, input);
  require(response.status == 200 && response.body == "<p>");
  return 0;
}
