#pragma once
// Verification of minisign signatures (Ed25519; "ED" signatures over the BLAKE2b-512 digest of the
// data, legacy "Ed" ones over the data itself), as the release pipeline signs installers.
// Pure functions over memory; any thread.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::updater {

using KeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  std::array<uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<uint8_t, 2> algorithm{};
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// Standard base64 (RFC 4648 alphabet, "=" padding), nothing else allowed.
std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);

// The text of a public-key file: a comment line, then the base64 of the 42-byte key.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text);

// The text of a signature file: comment line, signature line, trusted comment, global signature.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text);

// Checks data against a signature made with key (key id, then signature, then global signature).
std::expected<void, std::string> verify(std::span<const uint8_t> data, const MinisignSignature& signature,
                                        const MinisignPublicKey& key);

// The version a trusted comment names in its "version:" field. The comment is minisign's list of
// tab-separated key:value fields ("timestamp:1797402046\tfile:quillet.deb\thashed\tversion:6.1.0");
// a comment without that field, or with two, names none.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// The update form: signature_base64 is the manifest's "signature" (base64 of a signature file),
// public_key_base64 the configured key (base64 of a public-key file), release_version the
// manifest's version without a leading "v". Besides the bytes, the signature's trusted comment
// must name that version: the manifest itself is not signed, so this is what stops a server from
// offering a genuine older package under a newer version number.
std::expected<void, std::string> verify_update_signature(std::span<const uint8_t> data, std::string_view signature_base64,
                                                         std::string_view public_key_base64,
                                                         std::string_view release_version);

// The update form for data that arrives in pieces: the signature and key are read at once, and a
// prehashed ("ED") signature's digest is taken piece by piece as the data arrives, so that little
// is left to do once the last piece is in. Errors are reported by finish(), in the same order and
// with the same texts as verify_update_signature. One thread at a time.
class UpdateSignatureCheck {
 public:
  UpdateSignatureCheck(std::string_view signature_base64, std::string_view public_key_base64,
                       std::string release_version);
  // Whether add() does any work: only a prehashed signature from the expected key is digested
  // piece by piece.
  bool digests_pieces() const { return digest_.has_value(); }
  // The next piece of the data.
  void add(std::span<const uint8_t> piece);
  // data is every piece added, joined: a legacy ("Ed") signature is checked over it.
  std::expected<void, std::string> finish(std::span<const uint8_t> data);

 private:
  struct Parsed {
    MinisignPublicKey key;
    MinisignSignature signature;
  };
  std::string release_version_;
  std::expected<Parsed, std::string> parsed_;
  std::optional<crypto_generichash_state> digest_;  // for a prehashed signature only
};

}  // namespace quillet::updater
