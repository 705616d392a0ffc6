// Watches the web process behind one web view: tells when it has gone away,
// and ends it when it has stopped answering for too long.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/window.hpp"

namespace velquinor::platform::gtk {

class WebProcessWatch {
public:
    WebProcessWatch(WebKitWebView* view, guint unresponsive_limit_seconds);
    ~WebProcessWatch();
    WebProcessWatch(const WebProcessWatch&) = delete;
    WebProcessWatch& operator=(const WebProcessWatch&) = delete;

    void on_end(WebProcessEndHandler handler) { handler_ = std::move(handler); }

private:
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                              gpointer self) noexcept;
    static void on_responsive_changed(GObject*, GParamSpec*, gpointer self) noexcept;
    static gboolean on_unresponsive_too_long(gpointer self) noexcept;
    void stop_timer() noexcept;

    WebKitWebView* view_;
    guint limit_seconds_;
    guint timer_ = 0;
    bool ending_unresponsive_ = false;
    WebProcessEndHandler handler_;
};

}  // namespace velquinor::platform::gtk
