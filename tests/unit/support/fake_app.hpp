// The one fake application of the unit tests, with a main window that records
// the calls made on it, a runtime that keeps the tasks it is given, a tray
// registry of fake icons, and the facilities a test registers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace velquinor::testing {

// Records every window operation as a line: "show", "set_fullscreen(true)", ...
class FakeWindow final : public platform::Window {
public:
    // Filled by op and by monitor_from_point, before the outcome is known, so failed calls appear
    // too. Menu, bridge script, editing, size and visibility calls leave no line here.
    std::vector<std::string> calls;
    // Holds bare names without arguments, such as "navigate" or "set_fullscreen".
    std::set<std::string> failing;  // operations that return an error
    // Starts as true, so a first toggle on a new window turns full screen off.
    bool fullscreen = true;
    // Empty until on_close_requested is called; a later handler replaces the earlier one. Tests
    // call it to play the user closing the window.
    platform::CloseRequestHandler close_handler;

    std::string_view label() const noexcept override { return "main"; }
    Result<void> show() override { return op("show"); }
    Result<void> hide() override { return op("hide"); }
    Result<void> unminimize() override { return op("unminimize"); }
    Result<void> set_focus() override { return op("set_focus"); }
    Result<bool> is_fullscreen() override {
        if (auto r = op("is_fullscreen"); !r) return Unexpected(r.error());
        return fullscreen;
    }
    Result<void> set_fullscreen(bool on) override {
        // The line in the list carries the argument, while the failure is looked up under the bare
        // name, so one entry in the failing set covers both directions.
        auto r = op(on ? "set_fullscreen(true)" : "set_fullscreen(false)", "set_fullscreen");
        // A failed call leaves the state as it was.
        if (r) fullscreen = on;
        return r;
    }
    // Does not follow show and hide; a test that cares about those reads the calls.
    Result<bool> is_visible() override { return true; }
    // One 1920×1080 monitor at scale 2 to the right of the origin.
    platform::Monitor monitor{"DP-1", {1920, 0}, {3840, 2160}, {1920, 64}, {3840, 2096}, 2};
    Result<std::optional<platform::Monitor>> monitor_from_point(double x, double y) override {
        // std::to_string writes six decimals, so the point (1920, 0) is recorded as
        // "monitor_from_point(1920.000000,0.000000)".
        calls.push_back("monitor_from_point(" + std::to_string(x) + "," + std::to_string(y) + ")");
        // Only the left edge counts: x = 1919 finds no monitor, and x = 1920 or more finds this
        // one whatever y is.
        if (x < monitor.position.x) return std::optional<platform::Monitor>();
        return std::optional<platform::Monitor>(monitor);
    }
    Result<platform::PhysicalSize> inner_size() override { return platform::PhysicalSize{3840, 2160}; }
    std::vector<std::string> bridge_scripts;  // what ran in the page's bridge world
    Result<void> run_bridge_script(std::string source) override {
        bridge_scripts.push_back(std::move(source));
        return {};
    }
    // Pages' menus: the bar shown and the last pop-up, with what a choice calls.
    std::optional<platform::Menu> menu_bar;
    // Tells a repeated or clearing update from none at all, which the stored menu alone cannot
    // show.
    int menu_bar_updates = 0;
    platform::Window::MenuChosen menu_bar_chosen;
    std::optional<platform::Menu> popup;
    platform::Window::MenuChosen popup_chosen;
    std::vector<std::string> editing_commands;
    Result<void> set_menu_bar(std::optional<platform::Menu> menu, MenuChosen chosen) override {
        menu_bar = std::move(menu);
        menu_bar_chosen = std::move(chosen);
        ++menu_bar_updates;
        return {};
    }
    Result<void> popup_menu(const platform::Menu& menu, MenuChosen chosen) override {
        // Copied, because the caller's menu is only borrowed for the call; the stored callback
        // lets a test make the choice later.
        popup = menu;
        popup_chosen = std::move(chosen);
        return {};
    }
    Result<void> run_editing_command(std::string_view command) override {
        editing_commands.emplace_back(command);
        return {};
    }
    Result<void> navigate(std::string_view url) override {
        return op("navigate(" + std::string(url) + ")", "navigate");
    }
    void on_close_requested(platform::CloseRequestHandler handler) override {
        close_handler = std::move(handler);
    }

private:
    Result<void> op(std::string call, std::string name = {}) {
        // Has to come before the move on the next line, which leaves the call string without a
        // dependable value. For "show" the name becomes "show" as well.
        if (name.empty()) name = call;
        calls.push_back(std::move(call));
        if (failing.contains(name)) return fail(name + " failed");
        return {};
    }
};

// Thrown by FakeApp::restart in place of ending the process; a test that triggers a restart has to
// catch it.
struct RestartCalled {};

// Keeps spawned tasks instead of running them.
struct HeldRuntime : platform::Runtime {
    // Nothing runs until a test calls the stored task itself, so asynchronous work happens at a
    // moment the test chooses.
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    std::vector<std::function<void()>> tasks;
};

// A tray icon that keeps what it was made with and what was changed since.
class FakeTray final : public platform::TrayIcon {
public:
    explicit FakeTray(platform::AppHandle& app) : app_(app) { shown.id = "velquinor"; }
    FakeTray(platform::AppHandle& app, platform::TrayOptions options)
        : shown(std::move(options)), app_(app) {}
    std::string_view id() const noexcept override { return shown.id; }
    platform::AppHandle& app() noexcept override { return app_; }
    Result<void> remove() override {
        // The object stays usable after this, and a second removal also succeeds; only later
        // changes are refused.
        removed = true;
        return {};
    }
    Result<void> set_icon(std::optional<platform::Image> icon) override {
        // The lambda may capture the parameter by reference because change runs it before
        // returning, or not at all.
        return change([&] { shown.icon = icon; });
    }
    Result<void> set_tooltip(std::string text) override {
        return change([&] { shown.tooltip = text; });
    }
    Result<void> set_title(std::string text) override {
        return change([&] { shown.title = text; });
    }
    Result<void> set_menu(std::optional<platform::Menu> menu) override {
        return change([&] { shown.menu = menu; });
    }
    Result<void> set_visible(bool on) override {
        return change([&] { shown.visible = on; });
    }
    Result<void> set_menu_on_left_click(bool on) override {
        return change([&] { shown.menu_on_left_click = on; });
    }

    platform::TrayOptions shown;  // as made, with every change applied
    bool removed = false;
    // Counts accepted changes, including those that set the value already there; refused ones do
    // not count.
    int changes = 0;

private:
    template <class F>
    Result<void> change(F apply) {
        // Checked before applying, so the description keeps the values it had when the tray was
        // removed.
        if (removed) return fail("tray `" + shown.id + "` has been removed");
        apply();
        ++changes;
        return {};
    }
    // A plain reference, so the app must outlive the tray. Trays in the app's own registry meet
    // this, since the app destroys them with itself.
    platform::AppHandle& app_;
};

class FakeApp final : public platform::AppHandle {
public:
    platform::Context ctx;
    std::vector<std::unique_ptr<platform::Facility>> facilities;
    HeldRuntime held;
    std::string dir = "/nonexistent";
    // Held by pointer so that a test can reset it to play an application without a main window.
    // After that, window("main") returns null and win() must not be called.
    std::unique_ptr<FakeWindow> main = std::make_unique<FakeWindow>();
    std::vector<int> exits;
    int restarts = 0;
    // The last description asked for, kept even when creating the tray fails.
    std::optional<platform::TrayOptions> tray_spec;
    std::optional<std::string> tray_failure;  // create_tray fails with this text
    int trays_created = 0;

    FakeWindow& win() { return *main; }

    const platform::Context& context() const noexcept override { return ctx; }
    Result<platform::Window*> create_window(platform::WindowOptions) override { return fail("not here"); }
    platform::Window* window(std::string_view label) noexcept override {
        return label == "main" ? main.get() : nullptr;
    }
    // The registry: every tray made and not removed, by identifier.
    std::map<std::string, std::unique_ptr<FakeTray>, std::less<>> trays;

    Result<platform::TrayIcon*> create_tray(platform::TrayOptions options) override {
        // Copied before the checks so that a test can inspect a refused request, and because the
        // options are moved away further down.
        tray_spec = options;
        if (tray_failure) return fail(*tray_failure);
        if (trays.contains(options.id))
            return fail("a tray with identifier `" + options.id + "` already exists");
        ++trays_created;
        // Taken out first because the right side of the assignment below is evaluated before the
        // index, and by then the options have been moved from.
        const std::string id = options.id;
        auto& made = trays[id] = std::make_unique<FakeTray>(*this, std::move(options));
        // The map holds the tray by pointer, so this address stays valid while other trays come
        // and go, until remove_tray erases this one.
        return made.get();
    }
    platform::TrayIcon* tray(std::string_view id) noexcept override {
        const auto it = trays.find(id);
        return it == trays.end() ? nullptr : it->second.get();
    }
    // The cast holds because the registry stores nothing but FakeTray; an unknown identifier gives
    // null.
    FakeTray* fake_tray(std::string_view id) noexcept { return static_cast<FakeTray*>(tray(id)); }
    // Identifiers set aside for trays made later.
    std::set<std::string, std::less<>> reserved_tray_ids;
    void reserve_tray_id(std::string id) override { reserved_tray_ids.insert(std::move(id)); }
    bool tray_id_taken(std::string_view id) noexcept override {
        // A reservation counts as taken here, yet create_tray looks only at the existing trays, so
        // the reserved identifier can still be used to make one. Removing a tray does not lift its
        // reservation.
        return tray(id) != nullptr || reserved_tray_ids.contains(id);
    }
    Result<void> remove_tray(std::string_view id) override {
        const auto it = trays.find(id);
        if (it == trays.end()) return fail("no tray with identifier `" + std::string(id) + "`");
        (void)it->second->remove();
        // Destroys the tray, so pointers from create_tray or tray to it end here.
        trays.erase(it);
        return {};
    }
    platform::Facility* facility(std::string_view name) noexcept override {
        for (auto& f : facilities)
            if (f->name() == name) return f.get();
        return nullptr;
    }
    platform::Runtime& runtime() noexcept override { return held; }
    // Returns to the caller, so code after an exit request keeps running in tests and several
    // requests can pile up in the list.
    void exit(int code) override { exits.push_back(code); }
    [[noreturn]] void restart() override {
        ++restarts;
        // A function marked noreturn may not return, so it leaves by exception; the count is
        // raised first and stays visible to the test that catches it.
        throw RestartCalled{};
    }
    void add_cleanup_step(std::function<void()>) override {}
    const std::string& data_dir() const noexcept override { return dir; }
    const std::string& cache_dir() const noexcept override { return dir; }
};

}  // namespace velquinor::testing
