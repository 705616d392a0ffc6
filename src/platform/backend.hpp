// The seam between the application layer and a toolkit. A backend does only
// primitives: run a loop, post work to it, make a window with a web view, serve
// a scheme request, show a tray icon, hand a URL to the desktop. Everything that
// decides something lives above it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

struct WebViewEnvironment {
    std::string data_dir;   // cookies, local storage, IndexedDB
    std::string cache_dir;  // HTTP cache
    const Image* default_icon = nullptr;
    const ContentHandler* content = nullptr;
    std::string product_name;
    // Ends the application the ordinary way, with status 0; a window calls it
    // when it closes without its close request being prevented.
    std::function<void()> quit;
    std::vector<PageScript> page_scripts;  // in injection order
    BridgeHandler bridge;                  // messages of the bridge world
};

// What a launch is: the one instance of the application, or a later launch
// that has handed itself to the running one.
enum class InstanceRole { Primary, Forwarded };

class Backend {
public:
    virtual ~Backend() = default;

    // Connects to the display; fails when there is none. `app_id` names the
    // program to the desktop (window class, Wayland app id, desktop file);
    // `app_name` is its human-readable name.
    virtual Result<void> init(const std::string& app_id, const std::string& app_name) = 0;

    // Runs the loop on the calling thread until quit_loop(); `on_ready` runs on its first turn.
    virtual void run_loop(std::function<void()> on_ready) = 0;
    virtual void quit_loop() = 0;
    // Queues `task` on the loop's thread; callable from any thread. Fails once the loop is gone.
    virtual Result<void> post(std::function<void()> task) = 0;
    // Queues `task` on the loop's thread to run once `delay` has passed.
    // Loop thread only.
    virtual Result<void> post_after(std::chrono::milliseconds /*delay*/, std::function<void()> /*task*/) {
        return fail("this event loop has no timers");
    }

    // Makes this process the one instance of `app_id` on its data, with its
    // lock named by `lock_base` (a path without extension), or hands the
    // launch to the instance that runs already (Forwarded). Fails when the
    // running instance does not answer. Needs no display. `on_activate` runs
    // on the loop's thread for each later launch.
    virtual Result<InstanceRole> claim_instance(const std::string& /*app_id*/,
                                                const std::string& /*lock_base*/,
                                                std::function<void()> /*on_activate*/) {
        return InstanceRole::Primary;
    }
    // Gives the claim up, so that a new process can take it.
    virtual void release_instance() noexcept {}

    virtual Result<std::unique_ptr<Window>> create_window(const WindowOptions& options,
                                                          const WebViewEnvironment& env) = 0;

    // Shows an icon in the desktop's notification area; `callbacks` run on the
    // loop's thread. Fails when the desktop has no notification area.
    virtual Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions&, TrayCallbacks) {
        return fail("this backend has no notification area");
    }

    // Hands `url` to the desktop's default handler for its scheme, as one
    // argument and never through a shell; does not wait for the handler.
    virtual Result<void> open_with_default_handler(std::string_view) {
        return fail("this backend cannot hand URLs to the desktop");
    }
    // Shows a desktop notification.
    // The user's folder of this kind ("desktop", "documents", "downloads",
    // "pictures", "music", "videos"); an error when the system has none.
    virtual Result<std::string> user_special_dir(std::string_view kind) {
        return fail("no " + std::string(kind) + " folder is known here");
    }
    virtual Result<void> show_notification(std::string_view, std::string_view, std::string_view) {
        return fail("this backend cannot show notifications");
    }

    // Decodes a PNG or ICO image with the toolkit's image loader. Any other
    // format is refused, and so is an image that declares more than `max_side`
    // pixels on a side or `max_pixels` in all, before its pixels are allocated.
    virtual Result<Image> decode_image(std::span<const std::uint8_t>, std::uint32_t /*max_side*/,
                                       std::size_t /*max_pixels*/) {
        return fail("this backend cannot decode images");
    }
};

// The backend this build links: GTK on Linux, Win32 on Windows.
std::unique_ptr<Backend> make_backend();

}  // namespace velquinor::platform
