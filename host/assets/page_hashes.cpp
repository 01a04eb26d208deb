/*
 * Finds the inline script and style elements of an HTML document and computes a SHA-256 hash
 * source for each. Tag names are matched in a lower-cased copy of the text, while the content is
 * cut from the original text at the same positions, so each hash covers the bytes exactly as
 * written. Comments are skipped, and a script that names a src attribute is left out.
 */
#include "assets/page_hashes.h"

#include <algorithm>
#include <optional>

#include <sodium.h>

namespace quillet::assets {
namespace {

// Only ASCII A–Z are changed, one byte for one byte, so the copy keeps the length and positions of
// the input, and positions found in it are valid in the original html.
std::string lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The position of the ">" that closes the start tag beginning at tag_start; quoted attribute
// values may contain ">".
size_t start_tag_end(std::string_view html, size_t tag_start) {
  // Holds the opening quote character while inside a quoted value and 0 otherwise, so in
  // title="a>b" the inner ">" does not end the tag; npos when no ">" closes it.
  char quote = 0;
  for (size_t i = tag_start; i < html.size(); ++i) {
    if (quote) {
      if (html[i] == quote) quote = 0;
    } else if (html[i] == '"' || html[i] == '\'') {
      quote = html[i];
    } else if (html[i] == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether the attributes of a start tag (the text between the tag name and ">") name `wanted`.
bool has_attribute(std::string_view attributes, std::string_view wanted) {
  size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < attributes.size() && (is_space(attributes[i]) || attributes[i] == '/')) ++i;
  };
  // The comma expression skips spaces and slashes before each test; each pass reads one name, then
  // an optional "=value".
  while (skip_spaces(), i < attributes.size()) {
    const size_t name_start = i;
    while (i < attributes.size() && !is_space(attributes[i]) && attributes[i] != '=' && attributes[i] != '/') ++i;
    // The name is lower-cased before comparing, so SRC matches; wanted must already be lower-case.
    if (lowercase(attributes.substr(name_start, i - name_start)) == wanted) return true;
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    // A name with no "=" after it is a bare attribute, and the loop goes on to the next name.
    if (i >= attributes.size() || attributes[i] != '=') continue;
    ++i;
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
      const size_t close = attributes.find(attributes[i], i + 1);
      // A value with no closing quote takes the rest of the attributes.
      i = close == std::string_view::npos ? attributes.size() : close + 1;
    } else {
      while (i < attributes.size() && !is_space(attributes[i])) ++i;
    }
  }
  return false;
}

// The element name ("script" or "style") whose start tag begins at pos of the lower-cased text.
std::optional<std::string_view> raw_text_element_at(std::string_view lower, size_t pos) {
  for (std::string_view name : {"script", "style"}) {
    // after indexes the character after the name; requiring a space, ">" or "/" there keeps
    // "<scripts" from matching "script", and the bound check rejects a name that ends the text.
    const size_t after = pos + 1 + name.size();
    if (lower.substr(pos + 1).starts_with(name) && after < lower.size() &&
        (is_space(lower[after]) || lower[after] == '>' || lower[after] == '/')) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<InlineElement> inline_elements(std::string_view html) {
  const std::string lower = lowercase(html);
  std::vector<InlineElement> found;
  size_t pos = 0;
  while ((pos = lower.find('<', pos)) != std::string::npos) {
    if (lower.compare(pos, 4, "<!--") == 0) {
      // The search for "<" resumes at the "-->"; a comment with no end stops the scan, keeping
      // what was found before it.
      pos = lower.find("-->", pos + 4);
      if (pos == std::string::npos) break;
      continue;
    }
    const auto name = raw_text_element_at(lower, pos);
    if (!name) {
      ++pos;
      continue;
    }
    const size_t tag_end = start_tag_end(html, pos);
    if (tag_end == std::string::npos) break;
    // Script and style content ends at the first end tag of its kind, whatever else it holds.
    const size_t close = lower.find("</" + std::string(*name), tag_end + 1);
    // A raw-text element with no end tag ends the scan; elements found earlier are still returned.
    if (close == std::string::npos) break;
    const bool is_script = *name == "script";
    const size_t name_end = pos + 1 + name->size();
    // The attribute text runs from the end of the tag name to the ">" of the start tag; a style is
    // taken whatever its attributes.
    if (!is_script || !has_attribute(html.substr(name_end, tag_end - name_end), "src")) {
      found.push_back({is_script ? HashTarget::Script : HashTarget::Style,
                       std::string(html.substr(tag_end + 1, close - tag_end - 1))});
    }
    // Resuming at the end tag is enough: "</" is never a start tag, since the character after "<"
    // is "/".
    pos = close;
  }
  return found;
}

std::string hash_source(std::string_view content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // The encoded length includes the terminating NUL that sodium_bin2base64 writes, so
  // std::string(base64) stops at the end of the padded text.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

}  // namespace quillet::assets
