#pragma once
// Content-security hash sources of HTML documents, computed by the build tool: the inline
// <script> elements (those without src) and <style> elements of a document, and the
// "'sha256-<base64>'" source that allows each of them.
//
// Threads: pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"

namespace quillet::assets {

struct InlineElement {
  HashTarget target;
  std::string content;  // the text between the start and the end tag, as written
  bool operator==(const InlineElement&) const = default;
};

// The inline script and style elements of a document in document order; comments are skipped.
std::vector<InlineElement> inline_elements(std::string_view html);

// "'sha256-" base64 of the SHA-256 digest of content "'".
std::string hash_source(std::string_view content);

}  // namespace quillet::assets
