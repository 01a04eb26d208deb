#pragma once
// The program's own environment switches: variables this process sets for itself and for the
// engine it embeds (a display backend, a web engine's options). They are set once, in main before
// GTK starts and before any thread exists, because the C library's getenv takes no lock and
// GLib, GTK and WebKit read the environment from threads of their own. The programs this process
// starts (the browser, a package installer, a relaunch) get the user's own environment instead:
// each switch removed, or given back the value the user had.
//
// Threads: set_program_switches on the main thread while no other thread exists; the rest from
// any thread afterwards (they only read).

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet {

struct EnvironmentSwitch {
  std::string name;
  std::string value;
};

// A switch that this process set, and what the user's environment had under its name.
struct SetSwitch {
  std::string name;
  std::optional<std::string> user_value;  // nullopt: the user had no such variable
};

// Sets each switch whose variable the user has not set to a non-empty value (the user's own value
// wins), and remembers those it set. Called once.
void set_program_switches(std::span<const EnvironmentSwitch> switches);

// The switches set_program_switches set, in its order.
std::span<const SetSwitch> program_switches();

// The user's environment as "NAME=value" entries: this process's own, less the switches it set.
std::vector<std::string> user_environment();

}  // namespace quillet
