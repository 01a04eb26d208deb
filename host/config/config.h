#pragma once
// The compiled-in description of the program. Built once by make_app_config() and read-only
// afterwards; nothing here is read at run time.

#include <string>
#include <string_view>
#include <vector>

#include "core/semver.h"
#include "shell/shell.h"

namespace quillet {

// The label of the card window, the program's only window.
inline constexpr std::string_view kCardWindowLabel = "main";
// The id of the program's one tray icon.
inline constexpr std::string_view kTrayId = "main-tray";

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

struct AppConfig {
  std::string product_name;
  std::string version;  // the text "6.0.0"
  SemanticVersion parsed_version;
  std::string identifier;
  std::string command_name;  // the program's file name, as the user starts it and in its manual page
  std::string page_scheme;   // the page origin is <scheme>://localhost, fixed for ever
  std::string page_origin;
  shell::WindowDefinition window;
  std::string content_security_policy;
  std::string website_origin;
  MakerLinks links;
  UpdateSettings updates;
  shell::RgbaImage default_window_icon;  // 32 x 32, opaque
};

// Builds the configuration from the values compiled in.
AppConfig make_app_config();

}  // namespace quillet
