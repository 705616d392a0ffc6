#include "platform/gtk/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace velquinor::platform::gtk {

namespace {

// A field's text; GLib gives -1 as the length of a nul-terminated one.
std::string_view field_text(const GLogField& field) {
    if (!field.value) return {};
    const auto* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text)
                            : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_logger(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                                 gpointer user_data) noexcept {
    // Before the logger is up (and in programs without one) GLib's own
    // writer keeps the messages visible on standard error.
    if (!log_sink_installed()) return g_log_writer_default(flags, fields, n_fields, user_data);

    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < n_fields; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = field_text(fields[i]);
    }
    log(glib_level(flags), domain.empty() ? "glib" : domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

Level glib_level(int flags) noexcept {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
    if (flags & G_LOG_LEVEL_DEBUG) return Level::Debug;
    // Levels a library defines for itself.
    return Level::Trace;
}

void route_glib_logs() {
    // GLib takes exactly one writer per process and treats a second as an error.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_to_logger, nullptr, nullptr); });
}

}  // namespace velquinor::platform::gtk
