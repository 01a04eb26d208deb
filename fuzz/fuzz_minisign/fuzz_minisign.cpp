// Minisign texts as a release manifest or a configuration might carry them: parsing and verifying
// must never crash, and only the documented errors may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/updater/minisign.h"

namespace {

// The project's update key, so signatures reach the cryptographic checks.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTUyNjVBRTI0NDg4MzMzNQpSV1ExTTRoRTRsb201UjU5U1A0QkdZMXdRTi"
    "tuTVFiMk1pTjJ5L2NXNG5RdmErRm4vY2ZjQ1YydAo=";

bool is_known_error(const std::string& error) {
  return error == "Invalid encoding in minisign data" ||
         error == "This signature algorithm is not supported by this implementation" ||
         error == "The signature was created with a different key than the one provided" ||
         error == "The signature verification failed" || error.starts_with("The signature \"") ||
         error.starts_with("Invalid base64 text") || error == "The public key is not valid UTF-8 text" ||
         error == "The signature does not name the release's version" || error.starts_with("The signature is for version ");
}

const quillet::updater::MinisignPublicKey& project_key() {
  static const auto key = [] {
    auto file = quillet::updater::decode_base64(kPublicKey);
    return *quillet::updater::parse_public_key(std::string(file->begin(), file->end()));
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillet::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)parse_public_key(text);
  if (auto signature = parse_signature(text)) {
    auto verified = verify({data, size}, *signature, project_key());
    if (!verified && !is_known_error(verified.error())) std::abort();
  }
  // The first line is the signature text, the rest the signed data; the key text is the fuzzer's
  // whole input once, to reach the key parser through base64 too.
  size_t line_end = text.find('\n');
  std::string_view signature_text = text.substr(0, line_end);
  std::string_view signed_data = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
  for (std::string_view key : {kPublicKey, signed_data}) {
    auto verified = verify_update_signature({reinterpret_cast<const uint8_t*>(signed_data.data()), signed_data.size()},
                                            signature_text, key, "6.1.0");
    if (!verified && !is_known_error(verified.error())) std::abort();
  }
  return 0;
}
