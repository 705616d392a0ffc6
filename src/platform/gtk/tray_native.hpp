// The notification-area icon on Linux desktops. Two protocols exist: a
// StatusNotifierItem over D-Bus, where a StatusNotifierWatcher owns its name on
// the session bus, and the older XEmbed system tray on X11. make_native_tray
// uses the first one available.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/menu_widgets.hpp"
#include "platform/tray.hpp"

namespace velquinor::platform::gtk {

Result<std::unique_ptr<NativeTray>> make_native_tray(const TrayOptions& options, TrayCallbacks callbacks);

Result<std::unique_ptr<NativeTray>> make_sni_tray(const TrayOptions& options, TrayCallbacks callbacks);
Result<std::unique_ptr<NativeTray>> make_xembed_tray(const TrayOptions& options, TrayCallbacks callbacks);

}  // namespace velquinor::platform::gtk
