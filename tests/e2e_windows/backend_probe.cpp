// Drives the Win32 backend the way the shell's setup step does, with the
// empty web view: the borderless full-screen main window whose close request
// hides it, the tray with the shell's five menu entries, and the one
// instance per session. The end-to-end tests run it under Wine. It writes
// one line to standard output for each step it has done, for the tests to
// wait on.
#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/backend.hpp"
#include "platform/process.hpp"
#include "platform/win32/backend.hpp"

namespace {

using namespace velquinor;
using namespace velquinor::platform;

// Flushed after each line: standard output to a pipe is normally buffered, and a waiting test
// would not see the line in time.
void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One opaque colour, four bytes per pixel, 4096 bytes in all.
Image emblem() {
    Image image{32, 32, {}};
    image.rgba.reserve(32 * 32 * 4);
    for (int i = 0; i < 32 * 32; ++i) image.rgba.insert(image.rgba.end(), {0x5d, 0x00, 0xff, 0xff});
    return image;
}

// The callbacks set up here capture `this`, so a Probe must stay at its address while they can
// run. Members are destroyed in reverse order, which puts the tray and the window before the
// backend that made them.
struct Probe {
    std::unique_ptr<Backend> backend = win32::make_backend();
    std::unique_ptr<Window> window;
    std::unique_ptr<NativeTray> tray;
    Image icon = emblem();

    // Called from the tray and when another instance activates this one. The activation callback
    // is registered before the window exists, hence the null test. The results are dropped, so
    // "opened" means the calls were made, not that they succeeded.
    void open() {
        if (!window) return;
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
        say("opened");
    }

    // Builds the window first, then the tray whose callbacks use it. Failing to make the window
    // ends the process with 101; failing to build the tray is only reported, and the loop goes on.
    void on_ready() {
        WindowOptions options;
        options.label = std::string(kMainWindowLabel);
        options.title = "Velquinor";
        options.url = "velquinor://localhost/";
        options.width = 1280;
        options.height = 720;
        options.fullscreen = true;
        options.decorations = false;
        WebViewEnvironment env;
        env.default_icon = &icon;
        env.product_name = "Velquinor";
        env.quit = [this] { backend->quit_loop(); };
        auto made = backend->create_window(options, env);
        if (!made) {
            report_to_stderr("Failed to setup app: error encountered during setup hook: " +
                             made.error().text);
            // Must not return, since the window is taken out of `made` next.
            end_process(101);
        }
        window = std::move(*made);
        window->on_close_requested([this](CloseRequest& request) {
            // Stops the close, so the window object remains and open() can show it again.
            request.prevent();
            (void)window->hide();
            say("hidden");
        });
        say("window shown");

        std::vector<MenuItem> items;
        for (auto [id, label] :
             {std::pair{"ac", "Aç"}, std::pair{"tam_ekran", "Tam ekran"}, std::pair{"ayarlar", "Ayarlar"},
              std::pair{"yeniden_baslat", "Yeniden başlat"}, std::pair{"kapat", "Kapat"}})
            items.push_back(*make_menu_item(id, label));
        TrayOptions tray_options;
        tray_options.id = "velquinor";
        tray_options.icon = icon;
        tray_options.tooltip = "Velquinor";
        tray_options.menu = *make_menu(std::move(items));
        // Leaves the left click to the event callback below, which opens the window.
        tray_options.menu_on_left_click = false;
        TrayCallbacks callbacks;
        callbacks.menu_item = [this](const std::string& id) {
            // Printed before the action, so "ayarlar" and "yeniden_baslat", which do nothing more
            // here, can be observed too.
            say("menu " + id);
            if (id == "kapat") backend->quit_loop();
            if (id == "ac") open();
            if (id == "tam_ekran") {
                // An unreadable state counts as windowed, so the entry then asks for full screen.
                const bool on = window->is_fullscreen().value_or(false);
                (void)window->set_fullscreen(!on);
            }
        };
        callbacks.event = [this](const TrayEvent& event) {
            if (event.kind == TrayEvent::Kind::Click)
                say(fmt::format("click {} {}", static_cast<int>(event.button),
                                static_cast<int>(event.state)));
            // Clicks of other buttons and states are only reported above; acting on the release
            // alone makes one press and release open the window once.
            if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
                event.state == ButtonState::Released)
                open();
        };
        auto built = backend->create_tray(tray_options, std::move(callbacks));
        if (!built) {
            say("tray failed: " + built.error().text);
            return;
        }
        tray = std::move(*built);
        say("tray built");
    }
};

}  // namespace

int main() {
    Probe probe;
    const char* local = std::getenv("LOCALAPPDATA");
    const std::string lock_base = std::string(local ? local : ".") + "\\com.tarnwick.velquinor\\velquinor";
    // Claimed before init(), so a second process forwards its start and exits with 0 without
    // making a window or a tray.
    auto role = probe.backend->claim_instance("com.tarnwick.velquinor", lock_base, [&] {
        say("activated");
        probe.open();
    });
    if (!role) {
        report_to_stderr("the running instance does not answer: " + role.error().text);
        return 101;
    }
    if (*role == InstanceRole::Forwarded) {
        say("forwarded");
        return 0;
    }
    if (auto ready = probe.backend->init("com.tarnwick.velquinor", "Velquinor"); !ready) {
        report_to_stderr("Velquinor başlatılamadı: " + ready.error().text);
        return 101;
    }
    // The window and tray are made from inside the loop; the lines below run once quit_loop() has
    // ended it.
    probe.backend->run_loop([&] { probe.on_ready(); });
    // Null when the tray could not be built.
    if (probe.tray) (void)probe.tray->remove();
    probe.backend->release_instance();
    // Comes last, so a test that reads it knows the tray removal and the release of the instance
    // have already been called.
    say("ended");
    return 0;
}
