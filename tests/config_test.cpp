/*
 * Checks the values make_app_config compiles in: the product identity and scheme, the version text
 * against its parsed form, and the card window's sizes and look. It also checks the content
 * security policy, the maker's links and update settings, and the default window icon that the
 * card window reuses.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillet {
namespace {

TEST(AppConfig, IdentityAndPackage) {
  const AppConfig config = make_app_config();
  EXPECT_EQ(config.product_name, "Quillet");
  EXPECT_EQ(config.version, "6.0.0");
  // The version text and its parsed form are both compiled in; they must say the same.
  auto parsed = parse_semantic_version(config.version);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(compare_versions(*parsed, config.parsed_version), std::strong_ordering::equal);
  EXPECT_EQ(config.parsed_version.major, 6u);
  EXPECT_EQ(config.identifier, "com.corvane.quillet");
  EXPECT_EQ(config.command_name, "quillet");
  EXPECT_EQ(config.page_scheme, "quillet");
  EXPECT_EQ(config.page_origin, "quillet://localhost");
}

TEST(AppConfig, CardWindowDefinition) {
  const AppConfig config = make_app_config();
  const auto& window = config.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Quillet");
  EXPECT_EQ(window.url, "quillet://localhost/index.html");
  // The starting size of 350 x 275 lies within the minimum of 250 x 250 and the maximum of 640 x
  // 560.
  EXPECT_EQ(window.inner_size.width, 350);
  EXPECT_EQ(window.inner_size.height, 275);
  EXPECT_EQ(window.min_inner_size.width, 250);
  EXPECT_EQ(window.min_inner_size.height, 250);
  EXPECT_EQ(window.max_inner_size.width, 640);
  EXPECT_EQ(window.max_inner_size.height, 560);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.transparent);
  EXPECT_TRUE(window.always_on_bottom);
  EXPECT_FALSE(window.skip_taskbar);
  EXPECT_TRUE(window.centered && window.visible && window.focused && window.resizable);
  ASSERT_TRUE(window.effects);
  EXPECT_EQ(window.effects->effects, std::vector<std::string>{"acrylic"});
}

TEST(AppConfig, PolicyAllowsOnlyThePageAndTheMakersWebsiteAndNoFrames) {
  const AppConfig config = make_app_config();
  // connect-src admits only the page's own origin and the website origin, and frame-src 'none'
  // keeps every frame out. Only style-src allows inline content.
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
            "connect-src 'self' " + config.website_origin + "; frame-src 'none'");
  EXPECT_TRUE(config.website_origin.starts_with("https://"));
  EXPECT_EQ(config.website_origin.find('/', 8), std::string::npos) << "host only, no path";
}

TEST(AppConfig, MakerLinksAndUpdateSettings) {
  const AppConfig config = make_app_config();
  // Each link is built on the same website origin that the policy admits.
  EXPECT_EQ(config.links.feedback, config.website_origin + "/journal-app-feedback");
  EXPECT_EQ(config.links.bug_report, config.website_origin + "/journal-app-bug");
  EXPECT_EQ(config.links.shop, config.website_origin + "/journal-app-shop");
  EXPECT_TRUE(config.links.forum.starts_with("https://"));
  EXPECT_TRUE(config.links.forum.ends_with("/"));
  ASSERT_EQ(config.updates.endpoints.size(), 1u);
  EXPECT_TRUE(config.updates.endpoints[0].starts_with("https://"));
  // Only the length of the update key is checked here.
  EXPECT_EQ(config.updates.public_key.size(), 152u);
}

TEST(AppConfig, DefaultWindowIconIsOpaque32By32) {
  const AppConfig config = make_app_config();
  const auto& icon = config.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels at 4 bytes each come to 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Starting at index 3 and stepping by 4 visits each pixel's alpha byte. Every one must be 255
  // for the icon to be opaque, and a failure reports the pixel index i / 4.
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  EXPECT_EQ(config.window.icon.rgba, icon.rgba);
}

}  // namespace
}  // namespace quillet
