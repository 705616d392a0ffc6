/*
 * Answers the page commands of the window, webview, app and resources facilities, and registers
 * them on the bridge along with the handlers for events, paths, images, menus and tray icons. Most
 * window and web view commands are looked up in a static table of Window members; the target
 * window is found, the member called, and answer turns its Result into JSON through a to_json
 * overload. A handler returns nullopt for a name it does not know, which the bridge reports as not
 * found. The registered lambdas refer to the event hub and the resource table, so both must
 * outlive the bridge's use of them.
 */
#include "pages/core_commands.hpp"

#include <functional>
#include <map>
#include <type_traits>

#include "pages/command_args.hpp"
#include "pages/events.hpp"
#include "pages/resources.hpp"
#include "platform/app.hpp"

namespace velquinor::platform {

namespace {

// The window a command names with its "label" argument, else the caller's.
Window* target_window(AppHandle& app, const CommandCall& call) {
    // A label that is not a string is ignored, and arguments that are not an object have no label
    // to find; both cases fall back to the caller's window. A string that names no window does not
    // fall back, so callers must test the result for null.
    const auto label = call.args.find("label");
    if (label != call.args.end() && label->is_string())
        return app.window(label->get_ref<const std::string&>());
    return app.window(call.window_label);
}

nlohmann::json to_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json to_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json to_json(const Monitor& m) {
    // A monitor without a name is reported with null, not with an empty string.
    return {{"name", m.name.empty() ? nlohmann::json() : nlohmann::json(m.name)},
            {"position", to_json(m.position)},
            {"size", to_json(m.size)},
            {"workArea", {{"position", to_json(m.work_position)}, {"size", to_json(m.work_size)}}},
            {"scaleFactor", m.scale_factor}};
}
// No monitor is a valid answer, given as null and not as a failure.
nlohmann::json to_json(const std::optional<Monitor>& m) { return m ? to_json(*m) : nlohmann::json(); }
nlohmann::json to_json(const std::vector<Monitor>& monitors) {
    // Starts as an array so that an empty list is answered as `[]`; a default JSON value would be
    // null.
    nlohmann::json out = nlohmann::json::array();
    for (const Monitor& m : monitors) out.push_back(to_json(m));
    return out;
}
// Covers plain values only. A Window member that returns another type needs an overload of its own
// before it can go into a query table.
template <class T>
requires std::is_arithmetic_v<T> || std::is_same_v<T, std::string> nlohmann::json to_json(const T& value) {
    return value;
}

// Passes a failure on unchanged and answers null for an action without a result. The branch is
// chosen at compile time because a void Result has no value to hand to to_json.
template <class T>
CommandOutcome answer(Result<T> result) {
    if (!result) return Unexpected(result.error());
    if constexpr (std::is_void_v<T>)
        return nlohmann::json();
    else
        return to_json(*result);
}

// A window query: a member of Window that takes nothing.
using WindowQuery = std::function<CommandOutcome(Window&)>;
// Deduces T from the member's return type, so members with different results fit into one map. The
// pointer type takes no parameters and is not const, so a const member would not match.
template <class T>
WindowQuery query(Result<T> (Window::*member)()) {
    return [member](Window& w) { return answer((w.*member)()); };
}

std::optional<CommandOutcome> window_command(AppHandle& app, const CommandCall& call) {
    // Needs no target window, so it is answered before one is looked up.
    if (call.command == "get_all_windows") return nlohmann::json(app.window_labels());
    // Built on the first call and kept. The keys are views of string literals, which live as long
    // as the program.
    static const std::map<std::string_view, WindowQuery> kQueries = {
        {"available_monitors", query(&Window::available_monitors)},
        {"current_monitor", query(&Window::current_monitor)},
        {"cursor_position", query(&Window::cursor_position)},
        {"inner_position", query(&Window::inner_position)},
        {"inner_size", query(&Window::inner_size)},
        {"internal_toggle_maximize", query(&Window::toggle_maximize)},
        {"is_always_on_top", query(&Window::is_always_on_top)},
        {"is_closable", query(&Window::is_closable)},
        {"is_decorated", query(&Window::is_decorated)},
        {"is_enabled", query(&Window::is_enabled)},
        {"is_focused", query(&Window::is_focused)},
        {"is_fullscreen", query(&Window::is_fullscreen)},
        {"is_maximizable", query(&Window::is_maximizable)},
        {"is_maximized", query(&Window::is_maximized)},
        {"is_minimizable", query(&Window::is_minimizable)},
        {"is_minimized", query(&Window::is_minimized)},
        {"is_resizable", query(&Window::is_resizable)},
        {"is_visible", query(&Window::is_visible)},
        {"outer_position", query(&Window::outer_position)},
        {"outer_size", query(&Window::outer_size)},
        {"primary_monitor", query(&Window::primary_monitor)},
        {"scale_factor", query(&Window::scale_factor)},
        {"theme", query(&Window::theme)},
        {"title", query(&Window::title)},
    };
    const auto found = kQueries.find(call.command);
    const bool from_point = call.command == "monitor_from_point";
    // The name is judged before the window is looked up, so an unknown command is reported as not
    // found even when its label is wrong too.
    if (found == kQueries.end() && !from_point) return std::nullopt;
    Window* window = target_window(app, call);
    if (!window) return fail("window not found");
    // `found` is a real entry here: the return above has ruled out a name that is neither in the
    // table nor monitor_from_point.
    if (!from_point) return found->second(*window);
    // A point on the screen, in physical pixels.
    auto x = args::number(call.args, "x");
    if (!x) return Unexpected(x.error());
    auto y = args::number(call.args, "y");
    if (!y) return Unexpected(y.error());
    return answer(window->monitor_from_point(*x, *y));
}

std::optional<CommandOutcome> webview_command(AppHandle& app, const CommandCall& call) {
    if (call.command == "get_all_webviews") {
        // Every window holds one web view under its own label.
        nlohmann::json views = nlohmann::json::array();
        for (const std::string& label : app.window_labels())
            views.push_back({{"label", label}, {"windowLabel", label}});
        return views;
    }
    static const std::map<std::string_view, WindowQuery> kQueries = {
        {"internal_toggle_devtools", query(&Window::toggle_devtools)},
        {"webview_position", query(&Window::webview_position)},
        {"webview_size", query(&Window::webview_size)},
    };
    const auto found = kQueries.find(call.command);
    if (found == kQueries.end()) return std::nullopt;
    // A web view shares its window's label, so the same lookup serves both facilities.
    Window* window = target_window(app, call);
    if (!window) return fail("web view not found");
    return found->second(*window);
}

std::optional<CommandOutcome> app_command(AppHandle& app, const CommandCall& call) {
    const Context& context = app.context();
    if (call.command == "name") return nlohmann::json(context.product_name);
    if (call.command == "version") return nlohmann::json(context.version);
    if (call.command == "identifier") return nlohmann::json(context.identifier);
    if (call.command == "platform_version") return nlohmann::json(kPlatformVersion);
    if (call.command == "bundle_type")
        return context.bundle_type.empty() ? nlohmann::json() : nlohmann::json(context.bundle_type);
    // Not yet a refusal: the handler registered for `app` tries the event hub's listener commands
    // next.
    return std::nullopt;
}

std::optional<CommandOutcome> resources_command(ResourceTable& resources, const CommandCall& call) {
    // Runs for every command sent to this facility, even one that turns out to be unknown, and
    // before `close` touches the table.
    resources.forget_other_documents(call);
    if (call.command != "close") return std::nullopt;
    auto rid = args::id(call.args, "rid");
    if (!rid) return Unexpected(rid.error());
    if (auto closed = resources.close(call, *rid); !closed) return Unexpected(closed.error());
    return nlohmann::json();
}

}  // namespace

void add_core_commands(PageBridge& bridge, EventHub& events, ResourceTable& resources) {
    bridge.add_commands("window", &window_command);
    bridge.add_commands("webview", &webview_command);
    bridge.add_commands("app", [&events](AppHandle& app, const CommandCall& call) {
        // An optional that holds a failure still counts as answered; only nullopt goes on to the
        // event hub.
        if (auto answered = app_command(app, call)) return answered;
        return events.app_listener_command(call);
    });
    bridge.add_commands(
        "event", [&events](AppHandle&, const CommandCall& call) { return events.event_command(call); });
    bridge.add_commands("path", &path_command);
    bridge.add_commands("resources", [&resources](AppHandle&, const CommandCall& call) {
        return resources_command(resources, call);
    });
    bridge.add_commands("image", [&resources](AppHandle& app, const CommandCall& call) {
        return image_command(app, resources, call);
    });
    // Called once here and not per command, because the handler it returns carries the menu state
    // from one call to the next.
    bridge.add_commands("menu", make_menu_commands(events, resources));
    bridge.add_commands("tray", [&events, &resources](AppHandle& app, const CommandCall& call) {
        return tray_command(app, events, resources, call);
    });
}

}  // namespace velquinor::platform
