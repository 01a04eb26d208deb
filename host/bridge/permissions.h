#pragma once
// The permission set: which module commands ("plugin:<module>|<command>") the page may call.
// A command is allowed when the allowed table holds a grant whose window pattern matches the
// calling window's label, and the denied table holds none. Every grant of this program is for
// the local origin only: a call made while the web view shows any other document is refused.
//
// Threads: built once (any thread), then read-only; allows() may be called from any thread.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// A glob over window labels: label characters (letters, digits, "-", "/", ":", "_") match
// themselves, "?" matches one character and "*" any run of characters.
class WindowPattern {
 public:
  static std::expected<WindowPattern, std::string> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit WindowPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

// One command granted to (or denied for) the windows whose labels match a pattern.
struct Grant {
  std::string command;
  WindowPattern windows;
};

class PermissionSet {
 public:
  PermissionSet() = default;  // allows nothing
  explicit PermissionSet(const std::vector<Grant>& allowed, const std::vector<Grant>& denied = {});
  bool allows(std::string_view command, std::string_view window_label, bool from_page_origin) const;

 private:
  using Table = std::map<std::string, std::vector<WindowPattern>, std::less<>>;
  static Table table_of(const std::vector<Grant>& grants);
  static bool any_matches(const Table& table, std::string_view command, std::string_view window_label);
  Table allowed_;
  Table denied_;
};

// The 115 commands the card page may use, "plugin:<module>|<command>", in module order.
std::vector<std::string> card_page_commands();

// The program's permission set: every card page command granted to the window pattern "main"
// from the local origin; nothing denied. Fails only when the pattern does not compile, which is
// a build defect that must stop start-up.
std::expected<PermissionSet, std::string> make_permission_set();

}  // namespace quillet
