// The tray facility's page commands. A page's tray icon is an icon of its
// own beside the shell's, shown through the application's tray registry and
// held as a page resource: closing the resource, or the page's document
// going, takes the icon away. A page sees and changes only the icons it made;
// the shell's own trays are out of its reach.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pages/command_args.hpp"
#include "pages/core_commands.hpp"
#include "pages/events.hpp"
#include "pages/resources.hpp"
#include "platform/app.hpp"
#include "platform/log.hpp"

namespace velquinor::platform {

namespace {

// A page's tray icon, shown while the resource lives.
class TrayResource final : public Resource {
public:
    // Takes charge of an icon that already exists under this id. The application is held by
    // reference and must outlive the resource.
    TrayResource(AppHandle& app, std::string id) : app_(app), id_(std::move(id)) {}

    // The watch goes first, so that no menu change reaches an object that is being destroyed. A
    // destructor cannot return a failure, so a failed removal is only logged.
    ~TrayResource() override {
        menu_watch_.reset();
        if (auto removed = app_.remove_tray(id_); !removed)
            logf(Level::Debug, target::tray, "removing the page's tray `{}` failed: {}", id_,
                 removed.error().text);
    }

    std::string_view kind() const noexcept override { return "tray"; }
    const std::string& id() const noexcept { return id_; }

    // Looks the icon up by id on each use instead of keeping the pointer, because the icon may go
    // while the resource stays. Callers use the pointer at once and do not store it.
    Result<TrayIcon*> icon() const {
        TrayIcon* shown = app_.tray(id_);
        if (!shown) return fail("tray `" + id_ + "` is no longer shown");
        return shown;
    }

    // Shows `source`'s menu on the icon, and again whenever it changes; none: no menu.
    Result<void> show_menu(const std::shared_ptr<MenuSource>& source) {
        auto shown = icon();
        if (!shown) return Unexpected(shown.error());
        // The old watch ends before the new menu is set; otherwise a later change of the old menu
        // would put that menu back on the icon. If setting the new menu then fails, no menu is
        // followed.
        menu_watch_.reset();
        if (!source) return (*shown)->set_menu(std::nullopt);
        if (auto set = (*shown)->set_menu(source->snapshot()); !set) return set;
        follow(source);
        return {};
    }

    // Shows every later change of `source`'s menu, which the icon shows now.
    void follow(const std::shared_ptr<MenuSource>& source) {
        // The callback may use `this` because the resource itself owns the token that keeps it
        // running. The source is held weakly: a source that stores a callback owning it would keep
        // itself alive. Assigning the token also ends the watch held before.
        menu_watch_ = source->watch([this, weak = std::weak_ptr<MenuSource>(source)] {
            const auto menu = weak.lock();
            auto now = icon();
            // Once the menu resource is gone there is nothing to take a snapshot of, and the icon
            // keeps the menu it last got.
            if (!menu || !now) return;
            if (auto set = (*now)->set_menu(menu->snapshot()); !set)
                logf(Level::Debug, target::tray, "showing the changed menu of tray `{}` failed: {}", id_,
                     set.error().text);
        });
    }

private:
    AppHandle& app_;
    std::string id_;
    std::shared_ptr<void> menu_watch_;  // while kept, menu changes reach the icon
};

// -- reading the arguments ----------------------------------------------------

Result<bool> flag(const nlohmann::json& args, std::string_view name) {
    // A missing value fails just as one of the wrong type does; optional_flag is the reader for
    // arguments that may be left out.
    const auto* v = args::find(args, name);
    if (!v || !v->is_boolean()) return args::invalid(name, "true or false");
    return v->get<bool>();
}

Result<std::optional<bool>> optional_flag(const nlohmann::json& args, std::string_view name) {
    // Success with an empty optional means "not given", so the caller picks the default. A value
    // that is given but is no boolean still fails.
    if (!args::find(args, name)) return std::optional<bool>();
    auto value = flag(args, name);
    if (!value) return Unexpected(value.error());
    return std::optional<bool>(*value);
}

Result<std::optional<ResourceTable::Id>> optional_rid(const nlohmann::json& args, std::string_view name) {
    // An empty optional lets icon_argument and menu_argument tell "no resource named" from a bad
    // id, which is a failure.
    if (!args::find(args, name)) return std::optional<ResourceTable::Id>();
    auto id = args::id(args, name);
    if (!id) return Unexpected(id.error());
    return std::optional<ResourceTable::Id>(*id);
}

// Text of at most `max_bytes` UTF-8 bytes without NUL; absent or null reads as "".
Result<std::string> bounded_text(const nlohmann::json& args, std::string_view name, std::size_t max_bytes) {
    auto text = args::optional_text(args, name);
    if (!text) return Unexpected(text.error());
    std::string value = text->value_or("");
    // The limit counts bytes, not characters: a two-byte letter such as "é" uses up two.
    if (value.size() > max_bytes || value.find('\0') != std::string::npos)
        return args::invalid(name, "at most " + std::to_string(max_bytes) + " bytes of text without NUL");
    return value;
}

// 1 to 64 printable ASCII characters without blanks.
Result<std::string> tray_id(const nlohmann::json& args, std::string_view name = "id") {
    auto id = args::text(args, name);
    if (!id) return Unexpected(id.error());
    bool printable = !id->empty() && id->size() <= tray_limits::kMaxIdBytes;
    // Both bounds are strict, so "!" (0x21) to "~" (0x7e) pass, while the blank (0x20) and DEL
    // (0x7f) do not. Bytes of multi-byte UTF-8 characters are 0x80 or more and fail too.
    for (unsigned char c : *id) printable = printable && c > 0x20 && c < 0x7f;
    // The text spells the limit out, so a change of kMaxIdBytes needs a change here.
    if (!printable) return args::invalid(name, "1 to 64 printable ASCII characters without blanks");
    return *id;
}

// set_temp_dir_path's folder: accepted and checked, used for nothing here.
Result<void> temp_dir_path(const nlohmann::json& args, std::string_view name) {
    auto path = bounded_text(args, name, tray_limits::kMaxPathBytes);
    if (!path) return Unexpected(path.error());
    // Only the first character is looked at, and an empty or absent path passes; the folder itself
    // is not touched.
    if (!path->empty() && path->front() != '/') return args::invalid(name, "an absolute path");
    return {};
}

// -- what pages are told ------------------------------------------------------

std::string_view button_name(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return "Left";
        case MouseButton::Right:
            return "Right";
        case MouseButton::Middle:
            return "Middle";
    }
    // Reached only by a value that is none of the three enumerators.
    return "Left";
}

nlohmann::json tray_event_payload(const TrayEvent& event) {
    // Indexed by the number of event.kind, so the names must stand in the order of the
    // enumerators, and a new kind needs a name here.
    static constexpr std::string_view kTypes[] = {"Click", "DoubleClick", "Enter", "Move", "Leave"};
    nlohmann::json payload = {
        {"id", event.tray_id},
        {"type", kTypes[static_cast<int>(event.kind)]},
        {"position", {{"x", event.pointer.x}, {"y", event.pointer.y}}},
        {"rect",
         {{"position", {{"x", event.icon.position.x}, {"y", event.icon.position.y}}},
          {"size", {{"width", event.icon.width}, {"height", event.icon.height}}}}},
    };
    // A double click names its button but has no buttonState; "Enter", "Move" and "Leave" carry
    // neither, only the id, type, position and rect.
    if (event.kind == TrayEvent::Kind::Click || event.kind == TrayEvent::Kind::DoubleClick)
        payload["button"] = button_name(event.button);
    if (event.kind == TrayEvent::Kind::Click)
        payload["buttonState"] = event.state == ButtonState::Pressed ? "Down" : "Up";
    return payload;
}

// -- the commands -------------------------------------------------------------

struct TrayCall {
    // Only references, good for the length of one command. Whatever lives longer, such as the
    // handlers in new_tray, must take its own copies.
    AppHandle& app;
    EventHub& events;
    ResourceTable& resources;
    const CommandCall& call;
};

// The caller's tray with this identifier, with its resource id.
std::optional<std::pair<ResourceTable::Id, std::shared_ptr<TrayResource>>> find_tray(const TrayCall& c,
                                                                                     std::string_view id) {
    // Goes through the caller's window's trays only, so the result is empty for an identifier that
    // another window or the shell uses.
    for (auto& [rid, resource] : c.resources.list(c.call, "tray")) {
        auto tray = std::dynamic_pointer_cast<TrayResource>(resource);
        if (tray && tray->id() == id) return std::pair{rid, std::move(tray)};
    }
    return std::nullopt;
}

Result<std::optional<Image>> icon_argument(const TrayCall& c, std::string_view name) {
    auto rid = optional_rid(c.call.args, name);
    if (!rid) return Unexpected(rid.error());
    if (!*rid) return std::optional<Image>();
    auto image = c.resources.get_as<ImageResource>(c.call, **rid, "image");
    if (!image) return Unexpected(image.error());
    // The image is copied out of its resource, so the icon does not depend on the page keeping
    // that resource open.
    return std::optional<Image>((*image)->image);
}

Result<std::shared_ptr<MenuSource>> menu_argument(const TrayCall& c, std::string_view name) {
    auto rid = optional_rid(c.call.args, name);
    if (!rid) return Unexpected(rid.error());
    // A null pointer is a success that means "no menu". Otherwise the source itself is shared, not
    // a snapshot, because its later changes are to be followed.
    if (!*rid) return std::shared_ptr<MenuSource>();
    return c.resources.get_as<MenuSource>(c.call, **rid, "menu");
}

CommandOutcome new_tray(const TrayCall& c) {
    const nlohmann::json& a = c.call.args;
    // All arguments are read and checked before create_tray, so a bad one fails without an icon
    // ever appearing.
    if (!a.is_object()) return args::invalid("args", "an object");
    if (c.resources.list(c.call, "tray").size() >= tray_limits::kMaxPerWindow)
        return fail("too many tray icons: a window may show " + std::to_string(tray_limits::kMaxPerWindow));

    TrayOptions options;
    if (args::find(a, "id")) {
        auto id = tray_id(a);
        if (!id) return Unexpected(id.error());
        // Asks the application, not the caller's resources: identifiers are shared with other
        // windows and with the shell's trays.
        if (c.app.tray_id_taken(*id)) return fail("a tray with identifier `" + *id + "` already exists");
        options.id = std::move(*id);
    } else {
        // One counter serves all windows and only goes up. Pages may pick such names themselves,
        // so taken ones are passed over: if "tray-1" is in use, "tray-2" is tried next.
        static std::uint64_t next = 1;
        do options.id = "tray-" + std::to_string(next++);
        while (c.app.tray_id_taken(options.id));
    }
    auto icon = icon_argument(c, "icon");
    if (!icon) return Unexpected(icon.error());
    options.icon = std::move(*icon);
    auto menu = menu_argument(c, "menu");
    if (!menu) return Unexpected(menu.error());
    auto tooltip = bounded_text(a, "tooltip", tray_limits::kMaxTooltipBytes);
    if (!tooltip) return Unexpected(tooltip.error());
    options.tooltip = std::move(*tooltip);
    auto title = bounded_text(a, "title", tray_limits::kMaxTitleBytes);
    if (!title) return Unexpected(title.error());
    options.title = std::move(*title);
    auto visible = optional_flag(a, "visible");
    if (!visible) return Unexpected(visible.error());
    options.visible = visible->value_or(true);
    auto on_left = optional_flag(a, "showMenuOnLeftClick");
    if (!on_left) return Unexpected(on_left.error());
    options.menu_on_left_click = on_left->value_or(true);
    // Accepted for what other desktops do with them; nothing here.
    if (auto as_template = optional_flag(a, "iconAsTemplate"); !as_template)
        return Unexpected(as_template.error());
    if (auto temp = temp_dir_path(a, "tempDirPath"); !temp) return Unexpected(temp.error());

    // What happens to the icon goes to the window that made it.
    const std::string window(c.call.window_label);
    // The handlers run long after this call has ended, so they capture the hub itself and a copy
    // of the label, not `c`. The hub must therefore outlive the icon.
    EventHub& events = c.events;
    options.on_menu_event = [&events, window](AppHandle&, const MenuEvent& event) {
        events.emit(shell_events::kMenuChosen, {{"id", event.id}}, window);
    };
    options.on_tray_event = [&events, window](TrayIcon&, const TrayEvent& event) {
        events.emit(shell_events::kTrayEvent, tray_event_payload(event), window);
    };
    // Taken before the icon is made, so that it appears with its menu; follow below then only has
    // to bring later changes.
    if (*menu) options.menu = (*menu)->snapshot();

    // Copied because options is moved away on the next line, while the id is still needed for the
    // resource and the answer.
    const std::string id = options.id;
    if (auto made = c.app.create_tray(std::move(options)); !made) return Unexpected(made.error());
    // From here the resource owns the icon: a failure below takes it away again.
    auto tray = std::make_shared<TrayResource>(c.app, id);
    if (*menu) tray->follow(*menu);
    // This can fail when the window is at its limit for resources of every kind, even if it has
    // few trays.
    auto rid = c.resources.add(c.call, tray);
    if (!rid) return Unexpected(rid.error());
    // The setters in change take the rid; get_by_id and remove_by_id take the id.
    return nlohmann::json{{"rid", *rid}, {"id", id}};
}

CommandOutcome remove_by_id(const TrayCall& c) {
    auto id = tray_id(c.call.args);
    if (!id) return Unexpected(id.error());
    const auto mine = find_tray(c, *id);
    if (!mine) {
        // The identifier is in use, but by another window or the shell, so the page gets a
        // different text than for one that does not exist.
        if (c.app.tray_id_taken(*id)) return fail("tray `" + *id + "` was not made by this page");
        return fail("tray `" + *id + "` not found");
    }
    // `mine` still shares the resource after the entry is erased, so the icon is taken away when
    // this function returns, not inside close.
    if (auto closed = c.resources.close(c.call, mine->first); !closed) return Unexpected(closed.error());
    return nlohmann::json();
}

// A setter of one of the caller's trays.
CommandOutcome change(const TrayCall& c) {
    const std::string_view command = c.call.command;
    auto rid = args::id(c.call.args, "rid");
    if (!rid) return Unexpected(rid.error());
    // An id of another kind fails here, for example with "resource 7 is a menu, not a tray".
    auto tray = c.resources.get_as<TrayResource>(c.call, *rid, "tray");
    if (!tray) return Unexpected(tray.error());
    // Asked for before the command is looked at, so even the two setters that change nothing fail
    // once the icon is gone.
    auto shown = (*tray)->icon();
    if (!shown) return Unexpected(shown.error());
    TrayIcon& icon = **shown;
    const nlohmann::json& a = c.call.args;

    // Starts as a success, which is what the branches that only check their argument return.
    Result<void> done;
    if (command == "set_icon") {
        auto image = icon_argument(c, "icon");
        if (!image) return Unexpected(image.error());
        // Without an "icon" argument the icon is handed an empty optional, not left as it was.
        done = icon.set_icon(std::move(*image));
    } else if (command == "set_menu") {
        auto menu = menu_argument(c, "menu");
        if (!menu) return Unexpected(menu.error());
        // Goes through the resource and not straight to the icon, so that the watch moves to the
        // new menu along with what is shown.
        done = (*tray)->show_menu(*menu);
    } else if (command == "set_tooltip") {
        auto text = bounded_text(a, "tooltip", tray_limits::kMaxTooltipBytes);
        if (!text) return Unexpected(text.error());
        done = icon.set_tooltip(std::move(*text));
    } else if (command == "set_title") {
        auto text = bounded_text(a, "title", tray_limits::kMaxTitleBytes);
        if (!text) return Unexpected(text.error());
        done = icon.set_title(std::move(*text));
    } else if (command == "set_visible") {
        auto on = flag(a, "visible");
        // Here the value is required, whereas new_tray takes a missing "visible" as true.
        if (!on) return Unexpected(on.error());
        done = icon.set_visible(*on);
    } else if (command == "set_show_menu_on_left_click") {
        // The same setting is called "showMenuOnLeftClick" in the options of new_tray.
        auto on = flag(a, "onLeft");
        if (!on) return Unexpected(on.error());
        done = icon.set_menu_on_left_click(*on);
    } else if (command == "set_icon_as_template") {
        // Template icons are a macOS notion: checked, and nothing changes here.
        if (auto on = flag(a, "asTemplate"); !on) return Unexpected(on.error());
    } else {  // set_temp_dir_path
        // The icon's image goes to the desktop over D-Bus or X11, never through a file.
        if (auto path = temp_dir_path(a, "path"); !path) return Unexpected(path.error());
    }
    if (!done) return Unexpected(done.error());
    return nlohmann::json();
}

}  // namespace

std::optional<CommandOutcome> tray_command(AppHandle& app, EventHub& events, ResourceTable& resources,
                                           const CommandCall& call) {
    // Comes before any command, so the trays of the window's earlier documents are released first.
    // A freshly loaded page can then use the same identifiers again, and old icons do not count
    // towards its limit.
    resources.forget_other_documents(call);
    const TrayCall c{app, events, resources, call};
    const std::string_view command = call.command;
    if (command == "new") return new_tray(c);
    if (command == "get_by_id") {
        auto id = tray_id(call.args);
        if (!id) return Unexpected(id.error());
        const auto mine = find_tray(c, *id);
        // An unknown identifier is answered with null and is no failure, unlike in remove_by_id; a
        // malformed one fails.
        return mine ? nlohmann::json(mine->first) : nlohmann::json();
    }
    if (command == "remove_by_id") return remove_by_id(c);
    // These names must match the branches in change. Its last branch takes whatever is left over,
    // so a name added only here would be handled as set_temp_dir_path.
    if (command == "set_icon" || command == "set_menu" || command == "set_tooltip" ||
        command == "set_title" || command == "set_visible" || command == "set_show_menu_on_left_click" ||
        command == "set_icon_as_template" || command == "set_temp_dir_path")
        return change(c);
    // No outcome at all means that the name is not a tray command, which is different from a
    // command that failed.
    return std::nullopt;
}

}  // namespace velquinor::platform
