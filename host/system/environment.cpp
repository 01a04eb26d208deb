/*
 * Records the environment switches this process sets on itself, and rebuilds from them the
 * environment its children get. set_program_switches skips a variable the user gave a non-empty
 * value. For any other switch it remembers what the user had (an empty value, or none) and then
 * overwrites it. user_environment copies environ without any recorded name and adds back each
 * remembered value.
 */
#include "system/environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace quillet {

namespace {

// Written once before any other thread exists, read only afterwards.
std::vector<SetSwitch>& set_switches() {
  static std::vector<SetSwitch> switches;
  return switches;
}

bool set_here(std::string_view name) {
  return std::ranges::any_of(set_switches(), [&](const SetSwitch& entry) { return entry.name == name; });
}

}  // namespace

void set_program_switches(std::span<const EnvironmentSwitch> switches) {
  for (const EnvironmentSwitch& entry : switches) {
    const char* user_value = std::getenv(entry.name.c_str());
    // An empty value counts as unset: a user's "NAME=" is recorded as "" and handed back to
    // children as "NAME=".
    if (user_value != nullptr && *user_value != '\0') continue;
    set_switches().push_back({entry.name, user_value != nullptr ? std::optional<std::string>(user_value) : std::nullopt});
    ::setenv(entry.name.c_str(), entry.value.c_str(), 1);
  }
}

std::span<const SetSwitch> program_switches() { return set_switches(); }

std::vector<std::string> user_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!set_here(text.substr(0, text.find('=')))) entries.emplace_back(text);
  }
  for (const SetSwitch& entry : set_switches()) {
    if (entry.user_value) entries.push_back(entry.name + "=" + *entry.user_value);
  }
  return entries;
}

}  // namespace quillet
