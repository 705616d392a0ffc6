/*
 * Keeps the list of page listeners and delivers events by running a script in each listener's
 * window. The two command functions first drop what earlier documents of the calling window left
 * behind, then add or remove a listener or emit an event; emit_window_event turns a window change
 * into the same emit. The event name and window label decide who receives an event, the id and
 * window label which entry a page can remove. Nothing here locks the list, so calls into the hub
 * must not overlap.
 */
#include "pages/events.hpp"

#include <algorithm>

#include "pages/command_args.hpp"
#include "platform/app.hpp"

namespace velquinor::platform {

namespace {

// The bridge world hands this to the page's callback registry.
std::string delivery_script(std::string_view document, std::uint32_t handler, const nlohmann::json& message) {
    const nlohmann::json detail = {{"document", document}, {"id", handler}, {"payload", message}};
    const std::string text = detail.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // Dumping the text again makes it a quoted script string: `{"id":7}` is written as
    // `"{\"id\":7}"`. The event's detail is therefore JSON text that the receiver has to parse,
    // not an object.
    return "document.dispatchEvent(new CustomEvent(\"velquinor:callback\", {detail: " +
           nlohmann::json(text).dump() + "}));";
}

// The window an emit_to target names; "" for every window.
Result<std::string> target_label(const nlohmann::json& args) {
    const auto* target = args::find(args, "target");
    if (!target) return args::invalid("target", "an object with a kind");
    // A plain string is taken as the label itself, so an empty one addresses every window.
    if (target->is_string()) return target->get<std::string>();
    if (!target->is_object() || !target->contains("kind") || !(*target)["kind"].is_string())
        return args::invalid("target", "an object with a kind");
    const std::string kind = (*target)["kind"];
    if (kind == "Any" || kind == "App") return std::string();
    // All four kinds come down to a window label, the only address a listener has.
    if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
        auto label = args::text(*target, "label");
        // Replaces the reader's own error, which would name just `label`, with the full path of
        // the argument.
        if (!label) return args::invalid("target.label", "a string");
        return *label;
    }
    return args::invalid("target", "a kind of Any, App, AnyLabel, Window, Webview or WebviewWindow");
}

Result<std::string> event_name(const nlohmann::json& args) {
    auto name = args::text(args, "event");
    if (!name) return Unexpected(name.error());
    if (!valid_event_name(*name))
        return args::invalid("event", "1 to 256 letters, digits and \"-\", \"/\", \":\" or \"_\"");
    return name;
}

}  // namespace

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

std::optional<CommandOutcome> EventHub::event_command(const CommandCall& call) {
    forget_other_documents(call);
    const std::string_view c = call.command;
    // Answered before the name is read, because unlisten identifies its listener by id and carries
    // no event name.
    if (c == "unlisten") return unlisten(call);
    // An unknown command has to leave before event_name, or it would fail over a missing argument
    // instead of being reported as not found.
    if (c != "listen" && c != "emit" && c != "emit_to") return std::nullopt;
    auto name = event_name(call.args);
    if (!name) return Unexpected(name.error());
    if (c == "listen") return listen(call, std::move(*name));
    const auto* payload = args::find(call.args, "payload");
    // A missing payload is delivered as null.
    const nlohmann::json value = payload ? *payload : nlohmann::json();
    if (c == "emit") {
        emit(*name, value);
        return nlohmann::json();
    }
    auto label = target_label(call.args);
    if (!label) return Unexpected(label.error());
    emit(*name, value, *label);
    return nlohmann::json();
}

// Uses the same list and ids as event_command, so a listener added through one facility can be
// removed through the other.
std::optional<CommandOutcome> EventHub::app_listener_command(const CommandCall& call) {
    forget_other_documents(call);
    if (call.command == "register_listener") {
        auto name = event_name(call.args);
        if (!name) return Unexpected(name.error());
        return listen(call, std::move(*name));
    }
    if (call.command == "remove_listener") return unlisten(call);
    return std::nullopt;
}

CommandOutcome EventHub::listen(const CommandCall& call, std::string event) {
    auto handler = args::id(call.args, "handler");
    if (!handler) return Unexpected(handler.error());
    // Both callers have already dropped the listeners of earlier documents, so a reload does not
    // use up the limit. With 1000 entries in the window the next one is refused.
    const auto in_window = std::ranges::count_if(
        listeners_, [&](const Listener& l) { return l.window_label == call.window_label; });
    if (static_cast<std::size_t>(in_window) >= kMaxListenersPerWindow)
        return fail("too many listeners in this window");
    // Ids are shared by all windows and count up from 1; a removed one is not given out again
    // unless the 32-bit counter wraps.
    const std::uint32_t id = next_id_++;
    listeners_.push_back(
        {id, std::move(event), std::string(call.window_label), std::string(call.document), *handler});
    return nlohmann::json(id);
}

// An id that is unknown or belongs to another window removes nothing, and the answer is still a
// success with null.
CommandOutcome EventHub::unlisten(const CommandCall& call) {
    auto id = args::id(call.args, "eventId");
    if (!id) return Unexpected(id.error());
    // A page removes only its own window's listeners.
    std::erase_if(listeners_,
                  [&](const Listener& l) { return l.id == *id && l.window_label == call.window_label; });
    return nlohmann::json();
}

// A window shows one document at a time: the listeners of the ones before it
// are gone with their pages.
void EventHub::forget_other_documents(const CommandCall& call) {
    // Takes the calling document as the current one: any other token in the same window is out of
    // date.
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.window_label == call.window_label && l.document != call.document;
    });
}

void EventHub::forget_window(std::string_view window_label) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

void EventHub::emit(std::string_view event, const nlohmann::json& payload, std::string_view window_label) {
    // Copied: a delivery may not change the list, but a window may be gone.
    for (const Listener& l : std::vector<Listener>(listeners_)) {
        // An empty label lets every window through; with `main`, a listener in `settings` is
        // skipped even if the event name matches.
        if (l.event != event || (!window_label.empty() && l.window_label != window_label)) continue;
        Window* window = app_.window(l.window_label);
        if (!window) continue;
        // Built anew for each listener because it carries that listener's own id.
        const nlohmann::json message = {{"event", event}, {"id", l.id}, {"payload", payload}};
        (void)window->run_bridge_script(delivery_script(l.document, l.handler, message));
    }
}

void EventHub::emit_window_event(std::string_view window_label, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::Focused:
            return emit(shell_events::kFocus, true, window_label);
        case WindowEvent::Kind::Blurred:
            return emit(shell_events::kBlur, false, window_label);
        case WindowEvent::Kind::Resized:
            return emit(shell_events::kResized, {{"width", event.width}, {"height", event.height}},
                        window_label);
        case WindowEvent::Kind::ScaleChanged:
            return emit(shell_events::kScaleChanged, {{"scaleFactor", event.scale}}, window_label);
        case WindowEvent::Kind::ThemeChanged:
            return emit(shell_events::kThemeChanged, event.theme, window_label);
        case WindowEvent::Kind::CloseRequested:
            return emit(shell_events::kCloseRequested, nullptr, window_label);
        case WindowEvent::Kind::DocumentCommitted:
            // Sends no event. It ignores document tokens, so it must arrive before the new
            // document's first listen call, or that listener would be dropped as well.
            return forget_window(window_label);
        case WindowEvent::Kind::LoadFailed:
            // A failed load sends nothing and leaves the listeners in place.
            return;
    }
}

}  // namespace velquinor::platform
