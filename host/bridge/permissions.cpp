/*
 * Builds and answers the page's permission set. A fixed table of module commands becomes
 * "plugin:<module>|<command>" names, each granted to one compiled window pattern. PermissionSet
 * indexes grants by command name and answers a call by matching the calling label against that
 * command's patterns in the allowed and denied tables.
 */
#include "bridge/permissions.h"

#include "bridge/decoders.h"
#include "config/config.h"
#include "core/glob.h"
#include "core/try.h"

namespace quillet {
namespace {

// One module and its command names, without the "plugin:" prefix.
struct ModuleCommands {
  std::string_view module;
  std::vector<std::string_view> commands;
};

// Every command of the card page's permission set, by module.
const std::vector<ModuleCommands> kAllowedCommands = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window",
     {// the read-only questions
      "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
      "title",
      // the changes the card makes to its own window
      "close", "hide", "minimize", "set_always_on_bottom", "set_effects", "set_icon", "set_position",
      "set_size", "set_skip_taskbar", "start_dragging", "start_resize_dragging"}},
};

}  // namespace

std::expected<WindowPattern, std::string> WindowPattern::compile(std::string_view pattern) {
  // Empty patterns are refused; otherwise each character must be a label character or one of the
  // wildcards * and ?, so a pattern such as "main window" fails on its space.
  if (pattern.empty()) return std::unexpected("invalid window pattern: it is empty");
  for (char c : pattern) {
    if (!is_label_character(c) && c != '*' && c != '?') {
      return std::unexpected("invalid window pattern `" + std::string(pattern) + "`: `" + c + "` is not allowed");
    }
  }
  return WindowPattern(std::string(pattern));
}

// glob_matches is told that "?" stands for exactly one character, which is how the header
// describes patterns.
bool WindowPattern::matches(std::string_view label) const { return glob_matches(pattern_, label, QuestionMark::MatchesAnyOneCharacter); }

PermissionSet::PermissionSet(const std::vector<Grant>& allowed, const std::vector<Grant>& denied)
    : allowed_(table_of(allowed)), denied_(table_of(denied)) {}

// Grants that name the same command collect under one key, with their patterns kept in grant
// order; duplicates are kept too.
PermissionSet::Table PermissionSet::table_of(const std::vector<Grant>& grants) {
  Table table;
  for (const Grant& grant : grants) table[grant.command].push_back(grant.windows);
  return table;
}

// A command with no entry matches nothing, so an allow needs an explicit grant, and a denied table
// that does not mention a command has no effect on it.
bool PermissionSet::any_matches(const Table& table, std::string_view command, std::string_view window_label) {
  auto entry = table.find(command);
  if (entry == table.end()) return false;
  for (const WindowPattern& pattern : entry->second) {
    if (pattern.matches(window_label)) return true;
  }
  return false;
}

bool PermissionSet::allows(std::string_view command, std::string_view window_label, bool from_page_origin) const {
  // All three conditions must hold: the call comes from the page origin, some allowed pattern
  // matches, and no denied pattern matches. A deny therefore overrides any allow for the same
  // command and label.
  return from_page_origin && any_matches(allowed_, command, window_label) &&
         !any_matches(denied_, command, window_label);
}

// The first entries yield "plugin:app|bundle_type", then "plugin:app|identifier"; the module order
// of the table is the order of the result.
std::vector<std::string> card_page_commands() {
  std::vector<std::string> identifiers;
  for (const auto& [module, commands] : kAllowedCommands) {
    for (std::string_view command : commands) identifiers.push_back("plugin:" + std::string(module) + "|" + std::string(command));
  }
  return identifiers;
}

std::expected<PermissionSet, std::string> make_permission_set() {
  // The label pattern is compiled once, and a failure stops here and goes to the caller through
  // TRY; every grant then gets a copy of it.
  auto card_window = TRY(WindowPattern::compile(kCardWindowLabel));
  std::vector<Grant> grants;
  for (std::string& command : card_page_commands()) grants.push_back(Grant{std::move(command), card_window});
  // The denied table is left empty by the constructor's default argument.
  return PermissionSet(grants);
}

}  // namespace quillet
