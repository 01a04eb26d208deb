/*
 * Checks that inline_elements returns the content of inline script and style elements in document
 * order, and skips external, commented-out, unclosed and longer-named tags. It also checks that
 * hash_source gives the quoted CSP form 'sha256-…' of a digest in base64.
 */
#include "assets/page_hashes.h"

#include <gtest/gtest.h>

namespace quillet::assets {

// Lets gtest print InlineElement values in failure messages; it is found by argument-dependent
// lookup because it sits in the element's namespace.
void PrintTo(const InlineElement& element, std::ostream* out) {
  *out << (element.target == HashTarget::Script ? "script:" : "style:") << element.content;
}

namespace {

struct ElementsCase {
  const char* name;
  const char* html;
  std::vector<InlineElement> expected;
};

TEST(InlineElements, FindsInlineScriptsAndStylesOnly) {
  // Tag names match regardless of case while content is kept as written. Attribute values are read
  // in quotes, so "x>y" and "src=1" neither end the tag nor count as src. A script's content is
  // raw text up to its closing tag.
  const ElementsCase cases[] = {
      {"none", "<!DOCTYPE html><html><head><link rel=stylesheet href=styles.css></head></html>", {}},
      {"external script", R"(<script type="module" src="./main.js"></script>)", {}},
      {"inline script and style in order",
       "<style>body{}</style><p>x</p><script>let a = 1;</script>",
       {{HashTarget::Style, "body{}"}, {HashTarget::Script, "let a = 1;"}}},
      {"upper-case tags keep their content as written",
       "<SCRIPT>Alert(1)</SCRIPT><Style media=\"x>y\">P{}</STYLE>",
       {{HashTarget::Script, "Alert(1)"}, {HashTarget::Style, "P{}"}}},
      {"src in a quoted value is not an attribute", R"(<script data-x="src=1">go()</script>)",
       {{HashTarget::Script, "go()"}}},
      {"markup inside a script is content", "<script>const t = '<style>';</script>",
       {{HashTarget::Script, "const t = '<style>';"}}},
      {"commented-out elements are skipped", "<!-- <script>old()</script> --><script>now()</script>",
       {{HashTarget::Script, "now()"}}},
      {"a longer tag name is another element", "<scripts>no</scripts><stylesheet>no</stylesheet>", {}},
      {"empty inline script", "<script></script>", {{HashTarget::Script, ""}}},
      {"unclosed element is ignored", "<script>never closed", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inline_elements(c.html), c.expected) << c.name;
  }
}

TEST(HashSource, IsQuotedSha256InBase64) {
  // Known digests: SHA-256 of "" and of "alert('Hello, world.');" (the CSP specification's example).
  EXPECT_EQ(hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(hash_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

}  // namespace
}  // namespace quillet::assets
