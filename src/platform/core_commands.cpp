/*
 * Answers page commands about windows, web views, the application and page-made resources, and
 * registers these handlers with the bridge. A handler receives the part of the key behind the bar
 * and returns nullopt for a name it does not know, which the bridge turns into its not-found
 * answer. State queries read the window or the context directly, while event, path and tray calls
 * are passed on to functions elsewhere. The event hub and the resource table are shared between
 * several handlers.
 */
#include "platform/core_commands.hpp"

#include <map>

#include "platform/app.hpp"
#include "platform/command_args.hpp"
#include "platform/events.hpp"
#include "platform/resources.hpp"

namespace velquinor::platform {

namespace {

// Carries a typed result over into a command's answer: the error passes through as it is, the
// value is moved into JSON.
template <class T>
CommandOutcome outcome(Result<T> result) {
    if (!result) return Unexpected(result.error());
    return nlohmann::json(std::move(*result));
}

// The window a command names with its "label" argument, else the caller's.
Window* target_window(AppHandle& app, const CommandCall& call) {
    const auto label = call.args.find("label");
    // A label that is not a string counts as not given. One that names no window does not fall
    // back to the caller's window.
    if (label != call.args.end() && label->is_string())
        return app.window(label->get_ref<const std::string&>());
    return app.window(call.window_label);
}

std::optional<CommandOutcome> window_command(AppHandle& app, const CommandCall& call) {
    // Concerns no single window, so it is answered before one is looked up.
    if (call.command == "get_all_windows") return nlohmann::json(app.window_labels());
    using Query = Result<bool> (Window::*)();
    // Maps names to member functions, so a further yes-or-no query needs only an entry here.
    static const std::map<std::string_view, Query> kStates = {
        {"is_fullscreen", &Window::is_fullscreen}, {"is_visible", &Window::is_visible},
        {"is_focused", &Window::is_focused},       {"is_decorated", &Window::is_decorated},
        {"is_maximized", &Window::is_maximized},   {"is_minimized", &Window::is_minimized},
    };
    const auto state = kStates.find(call.command);
    // Unknown names leave before the window lookup, so they are reported as an unknown command
    // even when the label is wrong too.
    if (state == kStates.end() && call.command != "title") return std::nullopt;
    Window* window = target_window(app, call);
    if (!window) return fail("window not found");
    if (state != kStates.end()) return outcome((window->*state->second)());
    // Only "title" can get this far, since other names outside the table have already returned.
    return outcome(window->title());
}

std::optional<CommandOutcome> webview_command(AppHandle& app, const CommandCall& call) {
    if (call.command != "get_all_webviews") return std::nullopt;
    // Every window holds one web view under its own label.
    nlohmann::json views = nlohmann::json::array();
    // A window labelled "main" gives {"label":"main","windowLabel":"main"}.
    for (const std::string& label : app.window_labels())
        views.push_back({{"label", label}, {"windowLabel", label}});
    return views;
}

std::optional<CommandOutcome> app_command(AppHandle& app, const CommandCall& call) {
    const Context& context = app.context();
    if (call.command == "name") return nlohmann::json(context.product_name);
    if (call.command == "version") return nlohmann::json(context.version);
    if (call.command == "identifier") return nlohmann::json(context.identifier);
    if (call.command == "platform_version") return nlohmann::json(kPlatformVersion);
    // An empty type is answered with null. That is still an answer, unlike nullopt, which would
    // send the call on to the event hub.
    if (call.command == "bundle_type")
        return context.bundle_type.empty() ? nlohmann::json() : nlohmann::json(context.bundle_type);
    return std::nullopt;
}

std::optional<CommandOutcome> resources_command(ResourceTable& resources, const CommandCall& call) {
    // Runs before the name is looked at, so even an unknown command of this facility triggers it.
    resources.forget_other_documents(call);
    if (call.command != "close") return std::nullopt;
    auto rid = args::id(call.args, "rid");
    if (!rid) return Unexpected(rid.error());
    if (auto closed = resources.close(call, *rid); !closed) return Unexpected(closed.error());
    return nlohmann::json();
}

}  // namespace

// The handlers hold `events` and `resources` by reference, so both must live as long as the bridge
// can run commands.
void add_core_commands(PageBridge& bridge, EventHub& events, ResourceTable& resources) {
    bridge.add_commands("window", &window_command);
    bridge.add_commands("webview", &webview_command);
    bridge.add_commands("app", [&events](AppHandle& app, const CommandCall& call) {
        // The application's own commands come first; the event hub sees only names that
        // app_command() does not know.
        if (auto answered = app_command(app, call)) return answered;
        return events.app_listener_command(call);
    });
    bridge.add_commands(
        "event", [&events](AppHandle&, const CommandCall& call) { return events.event_command(call); });
    bridge.add_commands("path", &path_command);
    bridge.add_commands("resources", [&resources](AppHandle&, const CommandCall& call) {
        return resources_command(resources, call);
    });
    bridge.add_commands("tray", [&events, &resources](AppHandle& app, const CommandCall& call) {
        return tray_command(app, events, resources, call);
    });
}

}  // namespace velquinor::platform
