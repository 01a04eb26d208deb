/*
 * Checks check_url against the default scope and against a custom UrlScope. Each case in the table
 * gives a URL, an optional program to open it with and the refusal text expected, where an empty
 * refusal means the URL must be allowed. The default scope accepts http, https, mailto and tel
 * URLs. It refuses upper-case schemes, a scheme without "//", leading spaces, the empty string,
 * other schemes and bare paths. Naming any program, even an empty name, refuses an otherwise
 * allowed URL, and " with " and the name are appended to the message.
 */
#include "services/opener/url_scope.h"

#include <gtest/gtest.h>

namespace quillet::opener {
namespace {

TEST(CheckUrl, DefaultScope) {
  const std::tuple<const char*, std::optional<std::string>, const char*> cases[] = {
      {"https://quillet.example/journal?day=2024-02-12#top", std::nullopt, ""},
      {"http://localhost:8080/", std::nullopt, ""},
      {"mailto:someone@example.org?subject=Hi", std::nullopt, ""},
      {"mailto:", std::nullopt, ""},
      {"tel:+1-555-0100", std::nullopt, ""},
      {"HTTPS://quillet.example/", std::nullopt, "Not allowed to open url HTTPS://quillet.example/"},
      {"https:quillet.example", std::nullopt, "Not allowed to open url https:quillet.example"},
      {" https://quillet.example", std::nullopt, "Not allowed to open url  https://quillet.example"},
      {"", std::nullopt, "Not allowed to open url "},
      {"ftp://files.example/a", std::nullopt, "Not allowed to open url ftp://files.example/a"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"quillet.example/journal", std::nullopt, "Not allowed to open url quillet.example/journal"},
      {"/journal", std::nullopt, "Not allowed to open url /journal"},
      {"https://quillet.example/", "firefox", "Not allowed to open url https://quillet.example/ with firefox"},
      {"https://quillet.example/", "", "Not allowed to open url https://quillet.example/ with "},
  };
  for (const auto& [url, with, refusal] : cases) {
    const auto result = check_url(default_url_scope(), url, with);
    // An allowed result maps to the empty string, so success and refusal are compared in one
    // EXPECT_EQ, and streaming url names the case that failed.
    EXPECT_EQ(result ? "" : result.error(), refusal) << url;
  }
}

TEST(CheckUrl, DenyWinsOverAllow) {
  // The first list allows every https URL and the second denies one host, so the blocked host
  // matches both lists and must still be refused.
  const UrlScope scope{{"https://*"}, {"https://blocked.example/*"}};
  EXPECT_TRUE(check_url(scope, "https://open.example/x", std::nullopt));
  EXPECT_EQ(check_url(scope, "https://blocked.example/x", std::nullopt).error(),
            "Not allowed to open url https://blocked.example/x");
}

}  // namespace
}  // namespace quillet::opener
