#pragma once
// Which of GTK's display backends the program runs on, chosen before GTK initialises.
//
// The card places itself and stays behind other windows; a Wayland client can do neither. So
// when an X server is reachable (DISPLAY set, as XWayland provides in Wayland sessions) the
// program runs on GTK's X11 backend even when WAYLAND_DISPLAY is set (GTK would choose Wayland
// first), and falls back to the others only when that X server cannot be opened. A GDK_BACKEND
// the user set is left as it is.
//
// Threads: main thread, before anything initialises GTK.

#include <optional>
#include <string>

#include "system/environment.h"

namespace quillet {

// The variables the choice reads; an unset variable and an empty one count alike.
struct DisplayEnvironment {
  std::optional<std::string> display;
  std::optional<std::string> gdk_backend;
};

// The backend list to give GDK, or nothing to leave GTK's own choice.
std::optional<std::string> gdk_backends_for(const DisplayEnvironment& environment);

// Reads the environment and answers the GDK_BACKEND switch for the choice, for main to set with
// the program's other switches: the page's web processes open a display of their own and read it
// too. Programs the card starts (the browser) do not get it.
std::optional<EnvironmentSwitch> display_backend_switch();

}  // namespace quillet
