#include "app/display_backend.h"

#include <cstdlib>

namespace quillet {

namespace {

bool is_set(const std::optional<std::string>& variable) { return variable && !variable->empty(); }

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> gdk_backends_for(const DisplayEnvironment& environment) {
  if (is_set(environment.gdk_backend) || !is_set(environment.display)) return std::nullopt;
  // X11 first; the others stay the fallback for an X server that cannot be opened.
  return "x11,*";
}

std::optional<EnvironmentSwitch> display_backend_switch() {
  const auto backends = gdk_backends_for({read_variable("DISPLAY"), read_variable("GDK_BACKEND")});
  if (!backends) return std::nullopt;
  return EnvironmentSwitch{"GDK_BACKEND", *backends};
}

}  // namespace quillet
