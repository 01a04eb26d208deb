/*
 * Turns a web-view request URL into a response built from the embedded asset table. serve_asset
 * drives the steps: requested_path normalizes and decodes the URL, resolve_asset picks an entry
 * with fallbacks, and brotli_decompress restores the body. For HTML with a configured policy, the
 * nonce placeholders are replaced and build_policy_header merges the nonces and hash sources into
 * the policy. content_type then sniffs magic numbers and markup before falling back to the
 * extension. The only state kept between calls is the one-time libsodium initialisation in
 * random_nonce.
 */
#include "assets/asset_handler.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <brotli/decode.h>
#include <sodium.h>

namespace quillet::assets {
namespace {

using namespace std::string_view_literals;

// Leading bytes at an offset; an empty part always matches.
struct SignaturePart {
  // Where bytes must begin in the body. An offset past the end fails even when bytes is empty,
  // while the default part (offset 0, no bytes) always matches.
  size_t offset = 0;
  std::string_view bytes;
};
// A type plus up to two parts that must both match, as for the RIFF entries, whose format tag sits
// at offset 8.
struct Signature {
  std::string_view type;
  SignaturePart first;
  SignaturePart second;
};

// Binary formats a page might ship, by their magic numbers. Text formats are left to the
// extension, except HTML and XML documents (below), so that scripts and style sheets keep the
// types module loading needs.
constexpr Signature kSignatures[] = {
    {"image/png", {0, "\x89PNG\r\n\x1a\n"sv}, {}},
    {"image/jpeg", {0, "\xff\xd8\xff"sv}, {}},
    {"image/gif", {0, "GIF87a"sv}, {}},
    {"image/gif", {0, "GIF89a"sv}, {}},
    {"image/webp", {0, "RIFF"sv}, {8, "WEBP"sv}},
    {"image/tiff", {0, "II*\0"sv}, {}},
    {"image/tiff", {0, "MM\0*"sv}, {}},
    {"image/vnd.microsoft.icon", {0, "\0\0\1\0"sv}, {}},
    {"image/vnd.adobe.photoshop", {0, "8BPS"sv}, {}},
    {"image/avif", {4, "ftypavif"sv}, {}},
    {"image/avif", {4, "ftypavis"sv}, {}},
    {"image/heic", {4, "ftypheic"sv}, {}},
    {"image/heic", {4, "ftypheix"sv}, {}},
    {"video/mp4", {4, "ftypisom"sv}, {}},
    {"video/mp4", {4, "ftypiso2"sv}, {}},
    {"video/mp4", {4, "ftypiso5"sv}, {}},
    {"video/mp4", {4, "ftypmp41"sv}, {}},
    {"video/mp4", {4, "ftypmp42"sv}, {}},
    {"video/mp4", {4, "ftypavc1"sv}, {}},
    {"video/mp4", {4, "ftypdash"sv}, {}},
    {"video/mp4", {4, "ftypM4V "sv}, {}},
    {"audio/mp4", {4, "ftypM4A "sv}, {}},
    {"video/quicktime", {4, "ftypqt  "sv}, {}},
    {"video/x-msvideo", {0, "RIFF"sv}, {8, "AVI "sv}},
    {"audio/x-wav", {0, "RIFF"sv}, {8, "WAVE"sv}},
    {"audio/aiff", {0, "FORM"sv}, {8, "AIFF"sv}},
    {"audio/mpeg", {0, "ID3"sv}, {}},
    {"audio/mpeg", {0, "\xff\xfb"sv}, {}},
    {"audio/mpeg", {0, "\xff\xf3"sv}, {}},
    {"audio/mpeg", {0, "\xff\xf2"sv}, {}},
    {"audio/ogg", {0, "OggS"sv}, {}},
    {"audio/x-flac", {0, "fLaC"sv}, {}},
    {"audio/midi", {0, "MThd"sv}, {}},
    {"application/pdf", {0, "%PDF-"sv}, {}},
    {"application/postscript", {0, "%!PS-Adobe-"sv}, {}},
    {"application/rtf", {0, "{\\rtf"sv}, {}},
    {"application/zip", {0, "PK\3\4"sv}, {}},
    {"application/zip", {0, "PK\5\6"sv}, {}},
    {"application/zip", {0, "PK\7\x08"sv}, {}},
    {"application/gzip", {0, "\x1f\x8b\x08"sv}, {}},
    {"application/x-bzip2", {0, "BZh"sv}, {}},
    {"application/x-xz", {0, "\xfd" "7zXZ\0"sv}, {}},
    {"application/x-7z-compressed", {0, "7z\xbc\xaf\x27\x1c"sv}, {}},
    {"application/zstd", {0, "\x28\xb5\x2f\xfd"sv}, {}},
    {"application/vnd.rar", {0, "Rar!\x1a\x07"sv}, {}},
    {"application/x-tar", {257, "ustar"sv}, {}},
    {"application/vnd.sqlite3", {0, "SQLite format 3\0"sv}, {}},
    {"application/wasm", {0, "\0asm"sv}, {}},
    {"font/woff", {0, "wOFF"sv}, {}},
    {"font/woff2", {0, "wOF2"sv}, {}},
    {"font/ttf", {0, "\0\1\0\0\0"sv}, {}},
    {"font/otf", {0, "OTTO"sv}, {}},
    {"application/x-executable", {0, "\x7f" "ELF"sv}, {}},
    {"application/vnd.microsoft.portable-executable", {0, "MZ"sv}, {}},
    {"application/x-mach-binary", {0, "\xfe\xed\xfa\xce"sv}, {}},
    {"application/x-mach-binary", {0, "\xfe\xed\xfa\xcf"sv}, {}},
    {"application/x-mach-binary", {0, "\xce\xfa\xed\xfe"sv}, {}},
    {"application/x-mach-binary", {0, "\xcf\xfa\xed\xfe"sv}, {}},
};

// Tags that open an HTML document, as browsers sniff them; each must be followed by a space or ">".
constexpr std::string_view kHtmlOpenings[] = {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1",
                                              "<div", "<font", "<table", "<a", "<style", "<title", "<b",
                                              "<body", "<br", "<p", "<!--"};

// The first test guards substr, which throws std::out_of_range for an offset above size. A body
// shorter than offset plus bytes then fails in starts_with.
bool part_matches(std::string_view body, const SignaturePart& part) {
  return part.offset <= body.size() && body.substr(part.offset).starts_with(part.bytes);
}

// Only text is lowered, so lower_prefix must already be lowercase. The comparison is ASCII only;
// other bytes compare as they are. For example, "<HTML" matches "<html".
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         std::ranges::equal(text.substr(0, lower_prefix.size()), lower_prefix, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Leading HTML whitespace is skipped first, so an empty or all-whitespace body gives no type.
// "<?xml" is matched case-sensitively, unlike the HTML openings.
std::optional<std::string_view> markup_type(std::string_view body) {
  const size_t start = body.find_first_not_of("\t\n\f\r "sv);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view text = body.substr(start);
  for (std::string_view opening : kHtmlOpenings) {
    // The size check keeps the index in range. For example, "<body>" fails the "<b" opening
    // because 'o' follows it, then matches later under "<body".
    if (starts_with_ignoring_case(text, opening) && text.size() > opening.size() &&
        (text[opening.size()] == ' ' || text[opening.size()] == '>')) {
      return "text/html";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml";
  return std::nullopt;
}

// "BM" alone would claim text that happens to start with those letters; a bitmap also names one
// of the known header sizes at offset 14.
bool is_bitmap(std::string_view body) {
  // Eighteen bytes are needed to read the four header-size bytes at offsets 14 to 17.
  if (body.size() < 18 || !body.starts_with("BM")) return false;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(body[i])); };
  // Little-endian, with byte 14 the lowest; for example, bytes 28 00 00 00 give 40.
  const uint32_t header_size = byte(14) | byte(15) << 8 | byte(16) << 16 | byte(17) << 24;
  constexpr std::array<uint32_t, 7> kHeaderSizes{12, 40, 52, 56, 64, 108, 124};
  return std::ranges::find(kHeaderSizes, header_size) != kHeaderSizes.end();
}

// Matroska files announce their document type ("webm" for WebM) in the first header.
std::optional<std::string_view> matroska_type(std::string_view body) {
  // Only the first 64 bytes are searched for "webm". Any other Matroska file, or one whose marker
  // comes later, is reported as video/x-matroska.
  if (!body.starts_with("\x1a\x45\xdf\xa3")) return std::nullopt;
  return body.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on the same five whitespace characters that markup_type skips. Runs of whitespace give no
// empty words, and an empty text gives no words.
std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(" \t\n\f\r", pos)) != std::string_view::npos) {
    // find_first_of returns npos for the last word; min turns that into text.size().
    const size_t end = std::min(text.find_first_of(" \t\n\f\r", pos), text.size());
    words.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Each ';'-separated segment gives one directive: its first word is the name and the rest are its
// sources. Empty segments are dropped, so "default-src 'self'; img-src data:;" gives two
// directives.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  size_t pos = 0;
  // The <= lets the segment after the last ';' be read, or the whole policy when there is none.
  // pos then becomes size()+1 and the loop ends.
  while (pos <= policy.size()) {
    const size_t end = std::min(policy.find(';', pos), policy.size());
    auto words = split_whitespace(policy.substr(pos, end - pos));
    if (!words.empty()) {
      directives.push_back({words.front(), std::vector(words.begin() + 1, words.end())});
    }
    pos = end + 1;
  }
  return directives;
}

// Existing names are lowered and compared with name, so name must be lowercase. When no directive
// matches, one is appended with no sources, and that append invalidates references obtained
// earlier.
Directive& directive_named(std::vector<Directive>& directives, std::string_view name) {
  auto it = std::ranges::find_if(directives, [&](const Directive& d) {
    return d.name.size() == name.size() && starts_with_ignoring_case(d.name, name);
  });
  if (it != directives.end()) return *it;
  return directives.emplace_back(Directive{std::string(name), {}});
}

// Leaves the directives untouched when target has neither a nonce nor a hash. Otherwise it adds
// 'self' once, then each nonce as 'nonce-<decimal>', then each hash source for target, in that
// order. Duplicates among nonces or hashes are not filtered.
void allow_sources(std::vector<Directive>& directives, std::string_view name, std::span<const uint64_t> nonces,
                   std::span<const HashSource> hashes, HashTarget target) {
  const bool has_hash = std::ranges::any_of(hashes, [&](const HashSource& h) { return h.target == target; });
  if (nonces.empty() && !has_hash) return;
  auto& sources = directive_named(directives, name).sources;
  // This check keeps 'self' from appearing twice when the configured policy already lists it.
  if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
  for (uint64_t nonce : nonces) sources.push_back("'nonce-" + std::to_string(nonce) + "'");
  for (const HashSource& hash : hashes) {
    if (hash.target == target) sources.emplace_back(hash.source);
  }
}

// The -1 tells percent_decode to leave a '%' as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size ensures both digits exist. For example, "a%2Fb" becomes "a/b", while "%zz"
    // stays literal.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Any byte value can result, including invalid UTF-8, which requested_path then passes
      // through valid_utf8.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Linear search by exact key; the first entry with that key wins.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::ranges::find(table.assets, key, &EmbeddedAsset::key);
  return it == table.assets.end() ? nullptr : &*it;
}

// A key without a hash entry gives an empty span, so that page carries only the global hashes.
std::span<const HashSource> page_hashes_of(const AssetTable& table, std::string_view key) {
  auto it = std::ranges::find(table.page_hashes, key, &PageHashes::key);
  return it == table.page_hashes.end() ? std::span<const HashSource>{} : it->hashes;
}

}  // namespace

// Reads one sequence per step. The lead byte fixes the sequence length and the allowed range of
// the second byte, and every later byte must lie in 0x80 to 0xBF. Lead bytes 0x80 to 0xC1 and 0xF5
// to 0xFF get length 0 and become one U+FFFD each.
std::string valid_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;   // no overlong forms
      if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    }
    // The valid prefix of the sequence; a broken sequence is replaced as a whole, one U+FFFD.
    size_t valid = length == 0 ? 0 : 1;
    // The i + valid bound stops at the end of text, so a sequence cut off by the end is also
    // replaced.
    while (valid < length && i + valid < text.size()) {
      const auto byte = static_cast<unsigned char>(text[i + valid]);
      const bool in_range = valid == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xbf;
      if (!in_range) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      // Skips the valid prefix, or at least the lead byte. For example, E2 82 followed by 'A' has
      // length 3 but valid stops at 2, so the two bytes become one U+FFFD and 'A' is read next.
      i += std::max<size_t>(valid, 1);
    }
  }
  return out;
}

// When split_url gives no parts, the whole url is taken as the path.
std::string requested_path(std::string_view url) {
  const std::optional<shell::UrlParts> parts = shell::split_url(url);
  std::string_view path = parts ? parts->rest : url;
  path = path.substr(0, path.find_first_of("?#"));
  // Only one trailing '/' is dropped. For example, "/docs/" becomes "docs", which resolve_asset
  // then tries as "/docs", "/docs.html" and "/docs/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding comes after the query and fragment are cut off, so an encoded "%3F" stays part of the
  // path.
  std::string decoded = valid_utf8(percent_decode(path));
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded.empty() ? "index.html" : decoded;
}

// The last candidate is "/index.html" whatever was requested, so an unknown path is answered with
// the index page; nullptr comes only when the table lacks that too.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view requested) {
  const std::string key = "/" + std::string(requested);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedAsset* asset = find_asset(table, candidate)) return asset;
  }
  return nullptr;
}

// The first match wins: table entries in order, then bitmap, then Matroska, and markup last. A
// body none of them recognises gives nullopt.
std::optional<std::string_view> signature_type(std::string_view body) {
  for (const Signature& signature : kSignatures) {
    if (part_matches(body, signature.first) && part_matches(body, signature.second)) return signature.type;
  }
  if (is_bitmap(body)) return "image/bmp";
  if (auto type = matroska_type(body)) return type;
  return markup_type(body);
}

std::string_view extension_type(std::string_view requested) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},         {"less", "text/css"},
      {"sass", "text/css"},        {"styl", "text/css"},
      {"csv", "text/csv"},         {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},        {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},  {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  // Without a '.', the whole path is compared as the extension. Matching is case-sensitive, so
  // both "readme" and "APP.JS" fall back to text/html.
  const size_t dot = requested.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? requested : requested.substr(dot + 1);
  auto it = std::ranges::find(kTypes, extension, &std::pair<std::string_view, std::string_view>::first);
  return it == std::end(kTypes) ? "text/html" : it->second;
}

// SVG is typed by its extension alone; sniffing would report an SVG that begins with "<?xml" as
// text/xml.
std::string_view content_type(std::string_view requested, std::string_view body) {
  if (!requested.ends_with(".svg")) {
    // A sniffed "text/plain" never overrides the extension.
    if (auto type = signature_type(body); type && *type != "text/plain") return *type;
  }
  return extension_type(requested);
}

// Decodes in 16 KiB chunks and loops while the decoder reports its output buffer full.
// NEEDS_MORE_INPUT means the stream ended early and, like an error, gives the failure result. The
// decoder is destroyed on every path after creation.
std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::unexpected("Failed to create the Brotli decoder");
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 16384> chunk;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appends whatever this round wrote, which is chunk.size() minus the space left; if the result
    // fails, out is discarded.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("Failed to decompress the asset");
  return out;
}

// Draws one nonce per occurrence, in text order, so nonces[k] is the number written at the k-th
// place. The search resumes after each replaced placeholder, so matches never overlap.
NoncedText replace_placeholder(std::string_view text, std::string_view placeholder, const NonceSource& next_nonce) {
  NoncedText result;
  size_t pos = 0;
  for (size_t found; (found = text.find(placeholder, pos)) != std::string_view::npos; pos = found + placeholder.size()) {
    result.nonces.push_back(next_nonce());
    result.text.append(text.substr(pos, found - pos)).append(std::to_string(result.nonces.back()));
  }
  result.text.append(text.substr(pos));
  return result;
}

// Script nonces go to script-src and style nonces to style-src, and the hashes are split by
// target. Directives keep their configured order, with a newly created script-src or style-src
// appended at the end, and are joined with "; ".
std::string build_policy_header(std::string_view policy, std::span<const uint64_t> script_nonces,
                                std::span<const uint64_t> style_nonces, std::span<const HashSource> hashes) {
  auto directives = parse_policy(policy);
  allow_sources(directives, "script-src", script_nonces, hashes, HashTarget::Script);
  allow_sources(directives, "style-src", style_nonces, hashes, HashTarget::Style);
  std::string header;
  for (const Directive& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const std::string& source : directive.sources) header += " " + source;
  }
  return header;
}

uint64_t random_nonce() {
  // sodium_init() is idempotent and thread-safe; randombytes needs it once before first use.
  static const bool initialised = sodium_init() >= 0;
  (void)initialised;
  uint64_t nonce;
  // Fills all eight bytes from libsodium's generator; any 64-bit value, including 0, can result.
  randombytes_buf(&nonce, sizeof nonce);
  return nonce;
}

// Error responses carry only the origin header and a plain message, with no Content-Type. The
// policy step tests the resolved key, so a fallback to "/index.html" also gets nonces and a
// policy.
shell::PageResponse serve_asset(const AssetTable& table, const ServeSettings& settings, std::string_view url) {
  const std::string requested = requested_path(url);
  const EmbeddedAsset* asset = resolve_asset(table, requested);
  if (!asset) return {404, {{"Access-Control-Allow-Origin", settings.page_origin}}, "Not found: " + requested};
  auto body = brotli_decompress(asset->compressed);
  if (!body) return {500, {{"Access-Control-Allow-Origin", settings.page_origin}}, body.error()};

  shell::PageResponse response;
  if (asset->key.ends_with(".html") && !settings.content_security_policy.empty()) {
    // Script placeholders are replaced first and style placeholders in that result. The body is
    // made valid UTF-8 before either step, so invalid bytes in the HTML become U+FFFD.
    auto script = replace_placeholder(valid_utf8(*body), kScriptNoncePlaceholder, random_nonce);
    auto style = replace_placeholder(script.text, kStyleNoncePlaceholder, random_nonce);
    // Global hashes come first, then this page's own.
    std::vector<HashSource> hashes(table.global_hashes.begin(), table.global_hashes.end());
    std::ranges::copy(page_hashes_of(table, asset->key), std::back_inserter(hashes));
    response.headers.emplace_back("Content-Security-Policy",
                                  build_policy_header(settings.content_security_policy, script.nonces,
                                                      style.nonces, hashes));
    *body = std::move(style.text);
  }
  // Placed first among the headers and sniffed from the final body, after replacement. The
  // extension fallback uses requested, not the resolved key, so "docs" served from
  // "/docs/index.html" falls back to text/html.
  response.headers.emplace(response.headers.begin(), "Content-Type", content_type(requested, *body));
  response.headers.emplace_back("Access-Control-Allow-Origin", settings.page_origin);
  response.body = std::move(*body);
  return response;
}

}  // namespace quillet::assets
