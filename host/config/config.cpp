/*
 * Fills the program's AppConfig from constants in config_values.h and builds its frameless card
 * window. Later fields come from earlier ones: the page origin from the scheme, and the content
 * security policy and maker links from the website origin. The window is built last, from the
 * product name and page origin, and then gets the default icon.
 */
#include "config/config.h"

#include "config_values.h"

namespace quillet {

namespace {

// Ties the icon table's length to this side: 32 x 32 pixels x 4 bytes is 4096 bytes, the data
// given below with width and height both kIconSide.
constexpr uint32_t kIconSide = 32;
static_assert(sizeof(build::kDefaultWindowIcon) == kIconSide * kIconSide * 4,
              "the default window icon must be 32 x 32 RGBA");

shell::WindowDefinition card_window(const std::string& title, const std::string& page_origin) {
  shell::WindowDefinition window;
  window.label = kCardWindowLabel;
  window.title = title;
  window.url = page_origin + "/index.html";
  window.inner_size = {build::kCardWidth, build::kCardHeight};
  window.min_inner_size = {build::kCardMinWidth, build::kCardMinHeight};
  window.max_inner_size = {build::kCardMaxWidth, build::kCardMaxHeight};
  window.resizable = true;
  window.decorations = false;
  window.transparent = true;
  window.always_on_bottom = true;
  window.skip_taskbar = false;
  window.focused = true;
  window.visible = true;
  window.centered = true;
  window.effects = shell::WindowEffects{{"acrylic"}};
  return window;
}

}  // namespace

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = "Quillet";
  config.version = build::kVersion;
  config.parsed_version = {build::kVersionMajor, build::kVersionMinor, build::kVersionPatch, {}, {}};
  config.identifier = "com.corvane.quillet";
  config.command_name = "quillet";
  config.page_scheme = "quillet";
  config.page_origin = config.page_scheme + "://localhost";
  config.website_origin = build::kWebsiteOrigin;
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; connect-src 'self' " +
      config.website_origin + "; frame-src 'none'";
  config.links = {config.website_origin + "/journal-app-feedback", config.website_origin + "/journal-app-bug",
                  std::string(build::kForumOrigin) + "/", config.website_origin + "/journal-app-shop"};
  config.updates = {{build::kUpdateEndpoint}, build::kUpdatePublicKey, build::kInstalledProgram};
  config.default_window_icon = {
      std::vector<uint8_t>(std::begin(build::kDefaultWindowIcon), std::end(build::kDefaultWindowIcon)), kIconSide,
      kIconSide};
  config.window = card_window(config.product_name, config.page_origin);
  // card_window sets no icon, so the window gets a copy of the default one here.
  config.window.icon = config.default_window_icon;
  return config;
}

}  // namespace quillet
