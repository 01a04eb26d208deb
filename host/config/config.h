#pragma once
// The compiled-in description of the program. Built once by make_app_config() and read-only
// afterwards; nothing here is read at run time.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.h"
#include "shell/shell.h"

namespace quillet {

// The label of the card window, the one window of the page.
inline constexpr std::string_view kCardWindowLabel = "main";

struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public-key file
  // The program as the Debian package installs it; started after that package was upgraded.
  std::string installed_program;
};

struct MakerLinks {
  std::string feedback;
  std::string bug_report;
  std::string forum;
  std::string shop;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

struct AppConfig {
  std::string product_name;
  std::string version;  // the text "6.0.0"
  SemanticVersion parsed_version;
  std::string identifier;
  PackageInfo package;
  std::string page_scheme;  // the page origin: <scheme>://localhost, fixed for ever
  std::string page_origin;
  shell::WindowDefinition window;
  std::string content_security_policy;
  std::string website_origin;
  std::string journal_url;  // the default journal page
  MakerLinks links;
  UpdateSettings updates;
  shell::RgbaImage default_window_icon;  // 32 x 32, opaque
};

// Builds the configuration from the values compiled in. Fails when the version does not parse.
std::expected<AppConfig, std::string> make_app_config();

}  // namespace quillet
