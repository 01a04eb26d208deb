#pragma once
// Serves the embedded page (asset_table.h) to the web view: resolves the request's path to a
// table entry, decompresses it, chooses its content type and, for HTML documents, builds the
// Content-Security-Policy header with fresh nonces and the build-time hash sources.
//
// Threads: everything here is free of shared state; any thread may call it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"
#include "shell/shell.h"

namespace quillet::assets {

// Words a document may put in nonce attributes (<script nonce="__QUILLET_SCRIPT_NONCE__">); each
// occurrence is replaced by a fresh number that the policy header then allows.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUILLET_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLET_STYLE_NONCE__";

struct ServeSettings {
  std::string content_security_policy;  // applied to HTML responses; empty for none
  std::string page_origin;              // "quillet://localhost"
};

// The whole answer to one request of the web view for the page origin.
shell::PageResponse serve_asset(const AssetTable& table, const ServeSettings& settings, std::string_view url);

// The requested path of a URL: the path after the origin without query and fragment, one trailing
// "/" and one leading "/" removed, percent-decoded (invalid UTF-8 becomes U+FFFD); "index.html"
// when nothing is left.
std::string requested_path(std::string_view url);

// The entry for the requested path, trying the path, path + ".html", path + "/index.html" and
// "index.html" in turn; nullptr when the table has none of them.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view requested_path);

// The content type of a body served under the requested path: its leading bytes decide, except
// for ".svg", then the extension.
std::string_view content_type(std::string_view requested_path, std::string_view body);
// The type that the leading bytes of well-known formats announce, if any.
std::optional<std::string_view> signature_type(std::string_view body);
std::string_view extension_type(std::string_view requested_path);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed);

using NonceSource = std::function<uint64_t()>;

struct NoncedText {
  std::string text;
  std::vector<uint64_t> nonces;  // in order of occurrence
};
// Replaces each occurrence of placeholder with a new number from next_nonce, in decimal.
NoncedText replace_placeholder(std::string_view text, std::string_view placeholder, const NonceSource& next_nonce);

// The policy with 'self', the nonces and the hashes added to script-src and style-src (a
// directive that gets nothing added stays as configured).
std::string build_policy_header(std::string_view policy, std::span<const uint64_t> script_nonces,
                                std::span<const uint64_t> style_nonces, std::span<const HashSource> hashes);

// A fresh number from the system's random source.
uint64_t random_nonce();

}  // namespace quillet::assets
