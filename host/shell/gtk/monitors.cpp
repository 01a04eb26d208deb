/*
 * Describes the monitors of the default GDK display in physical pixels. all_monitors walks the
 * display's monitors by index, and describe_monitor reads each one's geometry, work area, integer
 * scale factor and model. It multiplies both rectangles by that scale.
 */
#include "shell/gtk/monitors.h"

#include <string>

namespace quillet::shell::gtk {

namespace {

PhysicalPosition scaled_position(const GdkRectangle& area, int scale) { return {area.x * scale, area.y * scale}; }

PhysicalSize scaled_size(const GdkRectangle& area, int scale) {
  return {static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale)};
}

}  // namespace

Monitor describe_monitor(GdkMonitor* monitor, int index) {
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // A null or empty model falls back to a 1-based label, so index 0 becomes "Monitor 1".
  return {
      .name = model != nullptr && *model != '\0' ? model : "Monitor " + std::to_string(index + 1),
      .position = scaled_position(geometry, scale),
      .size = scaled_size(geometry, scale),
      .work_area_position = scaled_position(work_area, scale),
      .work_area_size = scaled_size(work_area, scale),
      .scale_factor = static_cast<double>(scale),
  };
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  // With no default display the result is an empty list, not an error.
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    monitors.push_back(describe_monitor(gdk_display_get_monitor(display, index), index));
  }
  return monitors;
}

}  // namespace quillet::shell::gtk
