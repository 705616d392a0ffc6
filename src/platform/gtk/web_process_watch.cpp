/*
 * Turns two signals of a web view into a single report for each end of its web process. Losing
 * responsiveness starts a one-shot timer, an answer stops it, and a timer that runs out ends the
 * process. Every end arrives in on_terminated(), which picks the cause and calls the handler.
 */
#include "platform/gtk/web_process_watch.hpp"

#include "platform/log.hpp"

namespace velquinor::platform::gtk {

// Takes no reference on the view, which must outlive this object: the destructor still disconnects
// from it.
WebProcessWatch::WebProcessWatch(WebKitWebView* view, guint unresponsive_limit_seconds)
    : view_(view), limit_seconds_(unresponsive_limit_seconds) {
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebProcessWatch::on_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive",
                     G_CALLBACK(&WebProcessWatch::on_responsive_changed), this);
}

WebProcessWatch::~WebProcessWatch() {
    stop_timer();
    g_signal_handlers_disconnect_by_data(view_, this);
}

void WebProcessWatch::stop_timer() noexcept {
    // Zero means no timer is running; GLib never hands out 0 as a source ID.
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
}

// The engine marks the process unresponsive when it has not answered a
// message in time, and responsive again when it answers. Only a process that
// stays unresponsive for the whole limit is ended.
void WebProcessWatch::on_responsive_changed(GObject*, GParamSpec*, gpointer self) noexcept {
    auto* me = static_cast<WebProcessWatch*>(self);
    if (webkit_web_view_get_is_web_process_responsive(me->view_)) {
        if (me->timer_) log(Level::Debug, target::window, "the web process answers again");
        me->stop_timer();
        return;
    }
    // A timer already running is kept, so the limit counts from the first notice.
    if (me->timer_) return;
    logf(Level::Debug, target::window, "the web process does not answer; ending it in {} s unless it does",
         me->limit_seconds_);
    me->timer_ = g_timeout_add_seconds(me->limit_seconds_, &WebProcessWatch::on_unresponsive_too_long, me);
}

gboolean WebProcessWatch::on_unresponsive_too_long(gpointer self) noexcept {
    auto* me = static_cast<WebProcessWatch*>(self);
    // Returning G_SOURCE_REMOVE drops the source, so its ID is forgotten first; stop_timer() must
    // not remove it again.
    me->timer_ = 0;
    // Set before the call, because WebKit reports this end as TERMINATED_BY_API, which would
    // otherwise read as Ended.
    me->ending_unresponsive_ = true;
    // Reported through web-process-terminated, like any other end.
    webkit_web_view_terminate_web_process(me->view_);
    return G_SOURCE_REMOVE;
}

void WebProcessWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) noexcept {
    auto* me = static_cast<WebProcessWatch*>(self);
    me->stop_timer();
    WebProcessEnd end = WebProcessEnd::Crashed;
    if (me->ending_unresponsive_)
        end = WebProcessEnd::Unresponsive;
    else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        end = WebProcessEnd::MemoryLimit;
    else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        end = WebProcessEnd::Ended;
    // Cleared even when no handler is set, so the next end is judged by its own reason.
    me->ending_unresponsive_ = false;
    if (!me->handler_) return;
    // The function is noexcept, so an exception that got out would end the whole process.
    try {
        me->handler_(end);
    } catch (const std::exception& e) {
        logf(Level::Error, target::window, "the web process end handler failed: {}", e.what());
    } catch (...) {
        log(Level::Error, target::window, "the web process end handler failed");
    }
}

}  // namespace velquinor::platform::gtk
