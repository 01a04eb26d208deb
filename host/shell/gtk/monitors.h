#pragma once
// The displays as GDK knows them, in physical pixels. Main thread only.

#include <gdk/gdk.h>

#include <vector>

#include "shell/shell.h"

namespace quillet::shell::gtk {

Monitor describe_monitor(GdkMonitor* monitor, int index);
std::vector<Monitor> all_monitors();

}  // namespace quillet::shell::gtk
