/*
 * Joins the bridge, the event hub and the resource table into the object the application uses for
 * its pages. Page messages go through the bridge to commands registered at construction, and those
 * commands share the hub and the table. Window events go out through the hub, after a newly
 * committed document has cleared that window's resources.
 */
#include "pages/layer.hpp"

#include "pages/bridge.hpp"
#include "pages/core_commands.hpp"
#include "pages/events.hpp"
#include "pages/resources.hpp"

namespace velquinor::platform {

namespace {

class Pages final : public PageLayer {
public:
    Pages(AppHandle& app, std::string invocation_key)
        : app_(app), bridge_(app, app.context().permissions, std::move(invocation_key)), events_(app) {
        add_core_commands(bridge_, events_, resources_);
    }

    std::vector<PageScript> scripts(std::string_view window_label, std::string_view webview_label,
                                    const std::vector<PageScript>& facility_scripts) override {
        return page_scripts(bridge_.invocation_key(), window_label, webview_label, app_.context().page_api,
                            facility_scripts);
    }

    std::string handle(const BridgeMessage& message, std::string_view window_label,
                       std::string_view webview_label) override {
        return bridge_.handle(message, window_label, webview_label);
    }

    void window_event(std::string_view window_label, const WindowEvent& event) override {
        // What a page made goes with it, whatever comes next.
        if (event.kind == WindowEvent::Kind::DocumentCommitted) resources_.forget_window(window_label);
        events_.emit_window_event(window_label, event);
    }

    // Emptied by assignment, so the table the commands were registered with stays the same object.
    void release() noexcept override { resources_ = ResourceTable(); }

private:
    AppHandle& app_;
    PageBridge bridge_;
    EventHub events_;
    ResourceTable resources_;
};

}  // namespace

// The key is made first, so a failure returns its error and no layer is built without one.
Result<std::unique_ptr<PageLayer>> make_page_layer(AppHandle& app) {
    auto key = make_invocation_key();
    if (!key) return Unexpected(key.error());
    return std::make_unique<Pages>(app, std::move(*key));
}

}  // namespace velquinor::platform
