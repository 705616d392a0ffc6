#pragma once

#include "platform/log.hpp"

namespace velquinor::platform::gtk {

// Sends GLib, GTK and WebKit log messages, structured or not, to the
// process-wide logger with their log domain as the target ("glib" when they
// have none), every level included. Until a sink is installed they go to
// GLib's own writer (standard error) instead. Safe to call more than once.
void route_glib_logs();

// The level a GLib message of these GLogLevelFlags is written with.
Level glib_level(int flags) noexcept;

}  // namespace velquinor::platform::gtk
