// The display's monitors and pointer, in physical pixels.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "platform/window.hpp"

namespace velquinor::platform::gtk {

// GDK gives monitor geometry in application (logical) pixels; each monitor's
// own scale factor turns it into physical ones.
Monitor describe_monitor(GdkMonitor* monitor);

std::vector<Monitor> display_monitors(GdkDisplay* display);
// The system's primary monitor; nullopt where it names none (as on Wayland).
std::optional<Monitor> primary_monitor(GdkDisplay* display);
// The monitor that holds the physical point (x, y), or nullopt.
std::optional<Monitor> monitor_at(GdkDisplay* display, double x, double y);
// The pointer on the screen, in physical pixels of the display's scale `scale`.
Result<PhysicalPosition> pointer_position(GdkDisplay* display, int scale);

}  // namespace velquinor::platform::gtk
