/*
 * Tests the minisign check of update installers against one installer file and two keys, a release
 * key and an unrelated one, made once for the suite. Each test feeds the installer's bytes and a
 * signature to verify_update_signature or to the piecewise UpdateSignatureCheck. The expected
 * error strings pin down which stage refuses the input: base64 decoding, the four-line file
 * layout, the key's algorithm and identity, the signature over the bytes and trusted comment, or
 * the version named in the trusted comment. Two helpers split a signature file into lines and join
 * them back, so single lines can be altered.
 */
#include "services/updater/minisign.h"

#include <gtest/gtest.h>

#include "tests/fixtures/updater/updater_fixtures.h"

namespace quillet::updater {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Copies the characters one for one into bytes, so text can stand for downloaded data.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class MinisignVerification : public ::testing::Test {
 protected:
  // Runs once for the suite. Both keys and the installer live in the one temporary folder, and the
  // installer is written once, so every signature covers the same 4115 bytes.
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    key_ = new MinisignKey(folder_->path(), "release");
    other_key_ = new MinisignKey(folder_->path(), "other");
    write_file(installer(), installer_contents());
  }
  // Frees in the reverse order of creation, the folder last.
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete folder_;
  }
  static std::filesystem::path installer() { return folder_->path() / "installer.bin"; }
  static std::string installer_contents() { return std::string("MZ installer bytes\n") + std::string(4096, 'x'); }

  static TempDir* folder_;
  static MinisignKey* key_;
  static MinisignKey* other_key_;
};
TempDir* MinisignVerification::folder_ = nullptr;
MinisignKey* MinisignVerification::key_ = nullptr;
MinisignKey* MinisignVerification::other_key_ = nullptr;

TEST_F(MinisignVerification, AcceptsPrehashedAndLegacySignaturesOverTheSameBytes) {
  for (bool legacy : {false, true}) {
    // The second argument of sign picks the legacy or the prehashed form. Both must pass over
    // identical bytes under the same public key and offered version.
    auto verified = verify_update_signature(bytes_of(installer_contents()), key_->sign(installer(), legacy),
                                            key_->public_key_setting(), "6.1.0");
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
  }
}

TEST_F(MinisignVerification, RefusesTamperedBytes) {
  std::string tampered = installer_contents();
  // Flipping the low bit of one byte keeps the length, so only the signature over the content can
  // fail, and both forms report the same generic error.
  tampered[5] ^= 1;
  for (bool legacy : {false, true}) {
    auto verified = verify_update_signature(bytes_of(tampered), key_->sign(installer(), legacy), key_->public_key_setting(), "6.1.0");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "The signature verification failed");
  }
}

TEST_F(MinisignVerification, RefusesSignatureOfAnotherKey) {
  // The other key's signature gets the key-mismatch message, not the generic verification failure.
  auto verified = verify_update_signature(bytes_of(installer_contents()), other_key_->sign(installer()),
                                          key_->public_key_setting(), "6.1.0");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "The signature was created with a different key than the one provided");
}

// The check fed in pieces, as a download does, answers as the check of the whole data does.
TEST_F(MinisignVerification, CheckInPiecesAgreesWithTheWholeDataCheck) {
  std::string tampered = installer_contents();
  // Byte 3000 is the first byte of the fourth piece: with pieces of 1000, the 4115 bytes arrive as
  // 1000, 1000, 1000, 1000 and 115.
  tampered[3000] ^= 1;
  struct Case {
    const char* name;
    std::string data;
    std::string signature;
  };
  const Case cases[] = {
      {"prehashed", installer_contents(), key_->sign(installer(), false)},
      {"legacy", installer_contents(), key_->sign(installer(), true)},
      {"prehashed, tampered", tampered, key_->sign(installer(), false)},
      {"legacy, tampered", tampered, key_->sign(installer(), true)},
      {"another key", installer_contents(), other_key_->sign(installer())},
      {"not base64", installer_contents(), "not base64!"},
      {"another version", installer_contents(), key_->sign(installer(), false, "6.0.9")},
  };
  for (const Case& test : cases) {
    const std::vector<uint8_t> data = bytes_of(test.data);
    // The check is built even from the text that is not base64, so its errors must surface from
    // finish, just as they do from the whole-data call.
    UpdateSignatureCheck check(test.signature, key_->public_key_setting(), "6.1.0");
    for (size_t at = 0; at < data.size(); at += 1000) {
      // The min shortens the last piece: at 4000 it adds 4115 - 4000 = 115 bytes.
      check.add(std::span(data).subspan(at, std::min<size_t>(1000, data.size() - at)));
    }
    auto in_pieces = check.finish(data);
    auto whole = verify_update_signature(data, test.signature, key_->public_key_setting(), "6.1.0");
    // On success only the outcomes are compared; error texts are compared only where the
    // whole-data check failed.
    ASSERT_EQ(in_pieces.has_value(), whole.has_value()) << test.name;
    if (!whole) {
      EXPECT_EQ(in_pieces.error(), whole.error()) << test.name;
    }
  }
}

TEST_F(MinisignVerification, TheTrustedCommentMustNameTheOfferedVersion) {
  struct Case {
    const char* name;
    std::optional<std::string> signed_version;
    std::string offered;
    std::string error;  // empty: accepted
  };
  // The third argument of sign is the version written into the trusted comment, with no version
  // field at all when it is nullopt. A leading v is tolerated and a pre-release counts as a
  // different version. A second version field refuses the signature even when it names the offered
  // version, and a field that merely ends in version is not read as one.
  const Case cases[] = {
      {"the same version", "6.1.0", "6.1.0", ""},
      {"signed with a leading v", "v6.1.0", "6.1.0", ""},
      {"an older release offered as a newer one", "5.0.0", "9.9.9",
       "The signature is for version 5.0.0, not for the offered version 9.9.9"},
      {"a pre-release offered as the release", "6.1.0-beta.1", "6.1.0",
       "The signature is for version 6.1.0-beta.1, not for the offered version 6.1.0"},
      {"no version field", std::nullopt, "6.1.0", "The signature does not name the release's version"},
      {"two version fields", "6.1.0\tversion:9.9.9", "9.9.9", "The signature does not name the release's version"},
      {"a field that only ends in version", "6.1.0\tsubversion:9.9.9", "9.9.9",
       "The signature is for version 6.1.0, not for the offered version 9.9.9"},
  };
  for (const auto& test : cases) {
    for (bool legacy : {false, true}) {
      auto verified = verify_update_signature(bytes_of(installer_contents()), key_->sign(installer(), legacy, test.signed_version),
                                              key_->public_key_setting(), test.offered);
      if (test.error.empty()) {
        EXPECT_TRUE(verified) << test.name << ": " << verified.error();
      } else {
        ASSERT_FALSE(verified) << test.name;
        EXPECT_EQ(verified.error(), test.error) << test.name;
      }
    }
  }
}

// The signature file's four lines, to be altered one at a time.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last newline is not returned, so a file ending in a newline gives exactly its
  // lines, and joined puts every newline back.
  for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) lines.push_back(file.substr(start, end - start));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& line : lines) file += line + "\n";
  return file;
}

TEST_F(MinisignVerification, RefusesAlteredTrustedComment) {
  // Called for its effect of writing the .minisig file beside the installer, which the next line
  // reads.
  key_->sign(installer());
  auto lines = lines_of(read_file(installer().string() + ".minisig"));
  ASSERT_EQ(lines.size(), 4u);
  // The minisign global signature covers the trusted comment, so changing that line alone must
  // fail verification with the generic error.
  lines[2] = "trusted comment: quillet test release, altered";
  auto verified = verify_update_signature(bytes_of(installer_contents()), base64(joined(lines)), key_->public_key_setting(), "6.1.0");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "The signature verification failed");
}

TEST_F(MinisignVerification, ReportsMalformedSignatureFiles) {
  key_->sign(installer());
  const auto lines = lines_of(read_file(installer().string() + ".minisig"));
  ASSERT_EQ(lines.size(), 4u);
  auto with_line = [&](size_t index, const std::string& line) {
    // Each call copies the pristine lines, so the cases stay independent of each other.
    auto altered = lines;
    altered[index] = line;
    return joined(altered);
  };
  // The signature line re-encoded with its algorithm bytes replaced.
  auto signature_line = decode_base64(lines[1]);
  ASSERT_TRUE(signature_line);
  std::string other_algorithm(signature_line->begin(), signature_line->end());
  other_algorithm[1] = 'X';

  struct Case {
    const char* name;
    std::string file;
    std::string error;
  };
  const std::string invalid = "Invalid encoding in minisign data";
  // Every layout fault shares one message. Only an unrecognised algorithm gets its own, and it is
  // reached by a decoded line of the original length with a single byte changed.
  const Case cases[] = {
      {"three lines", joined({lines[0], lines[1], lines[2]}), invalid},
      {"five lines", joined({lines[0], lines[1], lines[2], lines[3], "extra"}), invalid},
      {"no untrusted comment", with_line(0, "a comment"), invalid},
      {"bad base64", with_line(1, lines[1].substr(1)), invalid},
      {"short signature", with_line(1, base64("EDshort")), invalid},
      {"no trusted comment prefix", with_line(2, "comment: x"), invalid},
      {"short global signature", with_line(3, base64(std::string(63, 'g'))), invalid},
      {"unknown algorithm", with_line(1, base64(other_algorithm)),
       "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& test : cases) {
    auto verified = verify_update_signature(bytes_of(installer_contents()), base64(test.file), key_->public_key_setting(), "6.1.0");
    ASSERT_FALSE(verified) << test.name;
    EXPECT_EQ(verified.error(), test.error) << test.name;
  }
}

TEST_F(MinisignVerification, ExplainsSignatureTextThatIsNotBase64) {
  // Only the start of the message is checked, and it quotes the offending text back.
  auto verified = verify_update_signature(bytes_of(installer_contents()), "not base64!", key_->public_key_setting(), "6.1.0");
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with("The signature \"not base64!\" could not be decoded")) << verified.error();
}

TEST_F(MinisignVerification, ReportsBadPublicKeySettings) {
  std::string signature = key_->sign(installer());
  std::string key_file = read_file(key_->public_file());
  struct Case {
    const char* name;
    std::string setting;
    std::string error_start;
  };
  // The setting is the base64 of the whole public key file, and each case fails at a later layer:
  // base64, UTF-8, the two-line layout, the key length, then the algorithm. The "one line" case
  // drops the untrusted comment line. The unknown-algorithm key is one byte longer than the short
  // key and is expected to get past the length check.
  const Case cases[] = {
      {"not base64", "%%%", "Invalid base64 text"},
      {"not UTF-8", base64("\xff\xfe"), "The public key is not valid UTF-8 text"},
      {"one line", base64(key_file.substr(key_file.find('\n') + 1)), "Invalid encoding in minisign data"},
      {"short key", base64("untrusted comment: k\n" + base64(std::string(41, 'k')) + "\n"), "Invalid encoding in minisign data"},
      {"unknown algorithm", base64("untrusted comment: k\n" + base64("Xx" + std::string(40, 'k')) + "\n"),
       "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& test : cases) {
    auto verified = verify_update_signature(bytes_of(installer_contents()), signature, test.setting, "6.1.0");
    ASSERT_FALSE(verified) << test.name;
    EXPECT_TRUE(verified.error().starts_with(test.error_start)) << test.name << ": " << verified.error();
  }
}

TEST(MinisignBuiltInKey, ParsesTheConfiguredUpdateKey) {
  // Reads the key file shipped in the source tree and decodes its leading part, then checks that
  // parse_public_key accepts it.
  auto file = decode_base64(testing::read_file(std::string(QUILLET_SOURCE_DIR) + "/host/config/update-key.pub.b64").substr(0, 152));
  ASSERT_TRUE(file) << file.error();
  auto key = parse_public_key(std::string(file->begin(), file->end()));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->algorithm[0], 'E');
}

}  // namespace
}  // namespace quillet::updater
