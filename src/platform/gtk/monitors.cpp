/*
 * Describes GDK's monitors and pointer in physical pixels. describe_monitor does the conversion,
 * and the list, the primary monitor and the lookup by point all build on it, so their coordinates
 * agree. Nothing is cached: each call asks GDK again.
 */
#include "platform/gtk/monitors.hpp"

#include <cmath>

namespace velquinor::platform::gtk {

namespace {

// GDK's logical values times the whole-number scale: x = 1920 at scale 2 becomes 3840.
PhysicalPosition physical(int x, int y, int scale) { return {x * scale, y * scale}; }
PhysicalSize physical_size(int width, int height, int scale) { return {width * scale, height * scale}; }

}  // namespace

Monitor describe_monitor(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    // The model may be null, which a std::string cannot be made from, so the name is then empty.
    return Monitor{
        .name = model ? model : "",
        .position = physical(area.x, area.y, scale),
        .size = physical_size(area.width, area.height, scale),
        .work_position = physical(work.x, work.y, scale),
        .work_size = physical_size(work.width, work.height, scale),
        .scale_factor = static_cast<double>(scale),
    };
}

std::vector<Monitor> display_monitors(GdkDisplay* display) {
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
            out.push_back(describe_monitor(monitor));
    return out;
}

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    return describe_monitor(monitor);
}

// The left and top edges belong to a monitor, the right and bottom ones do not: with two 1920-wide
// monitors side by side from 0, x = 1920 is on the second. Where monitors overlap, the first in
// GDK's order wins.
std::optional<Monitor> monitor_at(GdkDisplay* display, double x, double y) {
    for (const Monitor& m : display_monitors(display)) {
        const bool inside_x = x >= m.position.x && x < static_cast<double>(m.position.x) + m.size.width;
        const bool inside_y = y >= m.position.y && y < static_cast<double>(m.position.y) + m.size.height;
        if (inside_x && inside_y) return m;
    }
    return std::nullopt;
}

// The caller picks `scale`, which multiplies GDK's logical position; fails when the display has no
// seat or no pointer.
Result<PhysicalPosition> pointer_position(GdkDisplay* display, int scale) {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("the display has no pointer");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return physical(x, y, scale);
}

}  // namespace velquinor::platform::gtk
