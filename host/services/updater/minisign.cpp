/*
 * Reads minisign public keys and signatures and checks an update download against them with
 * libsodium. A signature is an Ed25519 signature over the data, or over its 64-byte BLAKE2b digest
 * when the algorithm tag is "ED". It also carries a global signature over that signature followed
 * by the trusted comment, and the comment must name the release's version. verify_update_signature
 * does all of this in one call on the whole download. UpdateSignatureCheck parses up front, takes
 * the download piece by piece through add() and verifies in finish().
 */
#include "services/updater/minisign.h"

#include "core/try.h"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace quillet::updater {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// These are the two-byte algorithm tags that open a key or a signature. With "ED" the signed bytes
// are a digest of the data; with "Ed" they are the data itself.
constexpr std::array<uint8_t, 2> kLegacyAlgorithm{'E', 'd'};
constexpr std::array<uint8_t, 2> kPrehashedAlgorithm{'E', 'D'};

bool is_known_algorithm(const std::array<uint8_t, 2>& algorithm) {
  return algorithm == kLegacyAlgorithm || algorithm == kPrehashedAlgorithm;
}

// Splits into lines (LF or CRLF). Blank lines after the content are tolerated, as files often end
// with a line break.
std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool is_utf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t lead = bytes[i];
    // Lead-byte length: below 0x80 is one byte, 110xxxxx two, 1110xxxx three and 11110xxx four. A
    // stray continuation byte, or 0xF8 and above, gives 0 and fails.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    // Overlong forms such as C0 80, code points above U+10FFFF and UTF-16 surrogates are refused.
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <size_t N>
std::array<uint8_t, N> take(std::span<const uint8_t> bytes, size_t offset) {
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset), N, out.begin());
  return out;
}

std::string_view trim_whitespace(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\r\n";
  size_t start = text.find_first_not_of(kWhitespace);
  if (start == std::string_view::npos) return {};
  // An all-whitespace text gives an empty view rather than a range starting at npos.
  return text.substr(start, text.find_last_not_of(kWhitespace) - start + 1);
}

// Checks the key id, then the signature over signed_bytes (the data, or for a prehashed signature
// its digest), then the global signature.
std::expected<void, std::string> verify_signed_bytes(std::span<const uint8_t> signed_bytes,
                                                     const MinisignSignature& signature, const MinisignPublicKey& key) {
  if (signature.key_id != key.key_id) {
    return std::unexpected("The signature was created with a different key than the one provided");
  }
  const std::string failed = "The signature verification failed";
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(), key.key.data()) != 0) {
    return std::unexpected(failed);
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // the comment is bound to the same key.
  std::vector<uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(failed);
  }
  return {};
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return std::unexpected("The cryptography library could not be initialised");
  // Four base64 characters give at most three bytes, so the buffer is an upper bound and is cut to
  // the decoded length below.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  int status = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                                 sodium_base64_VARIANT_ORIGINAL);
  // No characters are ignored, so whitespace or any unconsumed trailing character fails. The
  // offset reports where decoding stopped, or 0 when libsodium gave no end.
  if (status != 0 || end != text.data() + text.size()) {
    size_t offset = end == nullptr ? 0 : static_cast<size_t>(end - text.data());
    return std::unexpected("Invalid base64 text: unexpected input at offset " + std::to_string(offset));
  }
  bytes.resize(length);
  return bytes;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text) {
  auto lines = content_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::unexpected(std::string(kInvalidEncoding));
  auto bytes = decode_base64(lines[1]);
  // 42 bytes split as a 2-byte algorithm, an 8-byte key id and a 32-byte key. Every decoding
  // failure is reported with the same invalid-encoding message.
  if (!bytes || bytes->size() != 42) return std::unexpected(std::string(kInvalidEncoding));
  MinisignPublicKey key{take<2>(*bytes, 0), take<8>(*bytes, 2), take<32>(*bytes, 10)};
  if (!is_known_algorithm(key.algorithm)) return std::unexpected(std::string(kUnsupportedAlgorithm));
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text) {
  auto lines = content_lines(file_text);
  // The file must have four content lines: an untrusted comment, the base64 signature, a trusted
  // comment and the base64 global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string(kInvalidEncoding));
  }
  auto signature_bytes = decode_base64(lines[1]);
  auto global_bytes = decode_base64(lines[3]);
  // 74 bytes split as a 2-byte algorithm, an 8-byte key id and a 64-byte signature; the global
  // signature is 64 bytes on its own.
  if (!signature_bytes || signature_bytes->size() != 74 || !global_bytes || global_bytes->size() != 64) {
    return std::unexpected(std::string(kInvalidEncoding));
  }
  MinisignSignature signature{take<2>(*signature_bytes, 0), take<8>(*signature_bytes, 2), take<64>(*signature_bytes, 10),
                              std::string(lines[2].substr(kTrustedPrefix.size())), take<64>(*global_bytes, 0)};
  if (!is_known_algorithm(signature.algorithm)) return std::unexpected(std::string(kUnsupportedAlgorithm));
  return signature;
}

std::expected<void, std::string> verify(std::span<const uint8_t> data, const MinisignSignature& signature,
                                        const MinisignPublicKey& key) {
  // Another key's signature is refused before the data is read.
  if (signature.key_id != key.key_id) return verify_signed_bytes({}, signature, key);
  if (sodium_init() < 0) return std::unexpected("The cryptography library could not be initialised");
  if (signature.algorithm != kPrehashedAlgorithm) return verify_signed_bytes(data, signature, key);
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // The digest is unkeyed BLAKE2b at its 64-byte maximum, the same form UpdateSignatureCheck
  // builds in digest_.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return verify_signed_bytes(digest, signature, key);
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kVersionKey = "version:";
  std::optional<std::string_view> version;
  // Fields are separated by tabs: "file:app.tar.gz\tversion:v1.4.0" gives "1.4.0". A field counts
  // only if it starts with version:.
  while (true) {
    size_t end = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kVersionKey)) {
      // A second version field makes the comment ambiguous, so no version is returned.
      if (version) return std::nullopt;
      version = field.substr(kVersionKey.size());
    }
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  if (version) version->remove_prefix(std::min(version->find_first_not_of('v'), version->size()));
  return version;
}

namespace {

// The key and signature of the update form, read as verify_update_signature reads them.
std::expected<std::pair<MinisignPublicKey, MinisignSignature>, std::string> parse_update_signature(
    std::string_view signature_base64, std::string_view public_key_base64) {
  // Both inputs are base64 of the whole key or .sig file text, whose lines hold base64 of their
  // own. The outer layer is trimmed and decoded here; the inner one is decoded by the parsers.
  auto key_file = TRY(decode_base64(trim_whitespace(public_key_base64)));
  if (!is_utf8(key_file)) return std::unexpected(std::string("The public key is not valid UTF-8 text"));
  auto key = TRY(parse_public_key(as_text(key_file)));

  // A signature that fails the outer decoding or is not UTF-8 gets a message quoting the input;
  // errors inside the file text come from parse_signature.
  auto signature_file = decode_base64(trim_whitespace(signature_base64));
  if (!signature_file || !is_utf8(*signature_file)) {
    return std::unexpected("The signature \"" + std::string(signature_base64) +
                           "\" could not be decoded, please check if it is a valid base64 string. The signature must be "
                           "the contents of the `.sig` file generated when the release was packaged, as a string.");
  }
  auto signature = TRY(parse_signature(as_text(*signature_file)));
  return std::pair{key, signature};
}

// Once the signature verified, its comment is known to come from the key's holder: it must name
// the offered version.
std::expected<void, std::string> check_signed_version(const MinisignSignature& signature,
                                                      std::string_view release_version) {
  auto version = signed_version(signature.trusted_comment);
  if (!version) return std::unexpected(std::string("The signature does not name the release's version"));
  // The comparison is byte for byte, after leading v's are dropped from the comment only;
  // release_version is used as given.
  if (*version != release_version) {
    return std::unexpected("The signature is for version " + std::string(*version) + ", not for the offered version " +
                           std::string(release_version));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> verify_update_signature(std::span<const uint8_t> data, std::string_view signature_base64,
                                                         std::string_view public_key_base64,
                                                         std::string_view release_version) {
  auto parsed = TRY(parse_update_signature(signature_base64, public_key_base64));
  // Both signatures are checked before the version, so the version is read only from a verified
  // comment.
  if (auto verified = verify(data, parsed.second, parsed.first); !verified) return verified;
  return check_signed_version(parsed.second, release_version);
}

UpdateSignatureCheck::UpdateSignatureCheck(std::string_view signature_base64, std::string_view public_key_base64,
                                           std::string release_version)
    : release_version_(std::move(release_version)) {
  auto parsed = parse_update_signature(signature_base64, public_key_base64);
  if (!parsed) {
    // The parse failure is kept for finish() to report. add() then does nothing, because no digest
    // exists.
    parsed_ = std::unexpected(parsed.error());
    return;
  }
  parsed_ = Parsed{parsed->first, parsed->second};
  // A signature from another key fails before its digest would be read: no need to take it.
  if (parsed_->signature.algorithm == kPrehashedAlgorithm && parsed_->signature.key_id == parsed_->key.key_id &&
      sodium_init() >= 0) {
    // In every other case digest_ stays empty, and finish() verifies the data it is passed instead
    // of anything fed to add().
    digest_.emplace();
    crypto_generichash_init(&*digest_, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
}

void UpdateSignatureCheck::add(std::span<const uint8_t> piece) {
  // Pieces must come in download order and cover the whole download, because the digest sees only
  // what is added here.
  if (digest_) crypto_generichash_update(&*digest_, piece.data(), piece.size());
}

std::expected<void, std::string> UpdateSignatureCheck::finish(std::span<const uint8_t> data) {
  if (!parsed_) return std::unexpected(parsed_.error());
  std::expected<void, std::string> verified;
  if (digest_) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&*digest_, digest.data(), digest.size());
    // The state is dropped after the final step, so a second finish() goes through verify() with
    // its data argument.
    digest_.reset();
    verified = verify_signed_bytes(digest, parsed_->signature, parsed_->key);
  } else {
    // Without a digest this takes the one-shot path, where verify() itself handles a different
    // key, a non-prehashed algorithm or a libsodium start that failed in the constructor.
    verified = verify(data, parsed_->signature, parsed_->key);
  }
  if (!verified) return verified;
  return check_signed_version(parsed_->signature, release_version_);
}

}  // namespace quillet::updater
