// The GTK main loop as the application's event loop.
#include "platform/gtk/backend.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/gtk/desktop.hpp"
#include "platform/gtk/drawing.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/image_decode.hpp"
#include "platform/gtk/instance.hpp"
#include "platform/gtk/theme.hpp"
#include "platform/gtk/tray_native.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/log.hpp"

namespace velquinor::platform::gtk {

namespace {

class GtkBackend final : public Backend {
public:
    Result<void> init(const std::string& app_id, const std::string& app_name) override {
        route_glib_logs();
        // The engine would open a remote inspector server on the address
        // these name; the developer tools are never reachable from the shell.
        // Done here, on the main thread, before any other thread exists that
        // could read the environment at the same time.
        for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) g_unsetenv(name);
        // Without a GPU, GL would be Mesa's software rasteriser: the toolkit
        // and the engine draw with the CPU instead (see drawing.hpp).
        apply_drawing_choice();
        // The program name becomes the Wayland app id and the instance part
        // of the X11 window class; the class part is set to the same, so both
        // match the desktop file's name and its StartupWMClass, and docks
        // group the window under the installed icon.
        g_set_prgname(app_id.c_str());
        g_set_application_name(app_name.c_str());
        // The web engine's sandbox check runs beside the rest of the start-up;
        // the web context takes its answer.
        start_web_sandbox_probe();
        start_on_empty_theme();
        // The checking form: no display is an error value, not GTK's own exit.
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* display = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            if ((!display || !*display) && (!wayland || !*wayland))
                return fail("cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set");
            return fail(fmt::format("cannot open display {}", display && *display ? display : wayland));
        }
        empty_theme_taken();
        // Set after the toolkit's start, which would derive it from the program name.
        gdk_set_program_class(app_id.c_str());
        return {};
    }

    void run_loop(std::function<void()> on_ready) override {
        running_.store(true);
        post_on_loop(std::move(on_ready));
        gtk_main();
        running_.store(false);
    }

    void quit_loop() override { gtk_main_quit(); }

    Result<void> post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        auto* heap = new std::function<void()>(std::move(task));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT,
            static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return {};
    }

    Result<void> post(std::function<void()> task) override {
        if (!running_.load()) return fail("the event loop is not running");
        post_on_loop(std::move(task));
        return {};
    }

    Result<InstanceRole> claim_instance(const std::string& app_id, const std::string& lock_base,
                                        std::function<void()> on_activate) override {
        return gtk::claim_instance(app_id, lock_base, std::move(on_activate));
    }
    void release_instance() noexcept override { gtk::release_instance(); }

    Result<std::unique_ptr<Window>> create_window(const WindowOptions& options,
                                                  const WebViewEnvironment& env) override {
        return make_web_window(options, env);
    }

    Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options,
                                                    TrayCallbacks callbacks) override {
        return make_native_tray(options, std::move(callbacks));
    }

    Result<void> open_with_default_handler(std::string_view url) override {
        return platform::open_with_default_handler(url);
    }

    Result<std::string> user_special_dir(std::string_view kind) override {
        return platform::user_special_dir(kind);
    }
    Result<void> show_notification(std::string_view app_id, std::string_view title,
                                   std::string_view body) override {
        return platform::show_notification(app_id, title, body);
    }
    Result<Image> decode_image(std::span<const std::uint8_t> encoded, std::uint32_t max_side,
                               std::size_t max_pixels) override {
        return gtk::decode_image(encoded, max_side, max_pixels);
    }

private:
    static void post_on_loop(std::function<void()> task) {
        auto* heap = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    std::atomic<bool> running_{false};
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace velquinor::platform::gtk

namespace velquinor::platform {

std::unique_ptr<Backend> make_backend() { return gtk::make_backend(); }

}  // namespace velquinor::platform
