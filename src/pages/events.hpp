// Events between pages, and from the shell to pages. A page listens with a
// callback it registered with the bridge; an event reaches every listener of
// its name in the windows it is addressed to, through the listener's bridge
// world.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pages/bridge.hpp"
#include "platform/window.hpp"

namespace velquinor::platform {

class EventHub {
public:
    // At most this many listeners per window; a page that registers more is refused.
    static constexpr std::size_t kMaxListenersPerWindow = 1000;

    explicit EventHub(AppHandle& app) : app_(app) {}

    // The event and app facilities' page commands.
    std::optional<CommandOutcome> event_command(const CommandCall& call);
    std::optional<CommandOutcome> app_listener_command(const CommandCall& call);

    // Delivers `event` to the listeners in the window labelled `window_label`,
    // or in every window when it is empty.
    void emit(std::string_view event, const nlohmann::json& payload, std::string_view window_label = {});

    // The page event for something that happened to a window. A new
    // document drops the listeners of the ones before it.
    void emit_window_event(std::string_view window_label, const WindowEvent& event);

    // Drops every listener in the window.
    void forget_window(std::string_view window_label);

private:
    struct Listener {
        std::uint32_t id;
        std::string event;
        std::string window_label;  // where the listening page is
        std::string document;      // which document of that window
        std::uint32_t handler;     // the page's callback id
    };

    CommandOutcome listen(const CommandCall& call, std::string event);
    CommandOutcome unlisten(const CommandCall& call);
    void forget_other_documents(const CommandCall& call);

    AppHandle& app_;
    std::vector<Listener> listeners_;
    std::uint32_t next_id_ = 1;
};

// Event names pages can use: 1 to 256 characters of letters, digits and "-/:_".
bool valid_event_name(std::string_view name);

// The shell's own events.
namespace shell_events {
inline constexpr std::string_view kFocus = "velquinor://focus";
inline constexpr std::string_view kBlur = "velquinor://blur";
inline constexpr std::string_view kResized = "velquinor://resize";
inline constexpr std::string_view kScaleChanged = "velquinor://scale-change";
inline constexpr std::string_view kThemeChanged = "velquinor://theme-changed";
inline constexpr std::string_view kCloseRequested = "velquinor://close-requested";
// An entry of a page's menu was chosen (pop-up, menu bar or tray): {"id": entry id}.
inline constexpr std::string_view kMenuChosen = "velquinor://menu-event";
// Something happened to a page's tray icon: {"id": tray id, "type": "Click", ...}.
inline constexpr std::string_view kTrayEvent = "velquinor://tray-event";
}  // namespace shell_events

}  // namespace velquinor::platform
