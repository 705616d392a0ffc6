// The seam between the application layer and a toolkit. A backend does only
// primitives: run a loop, post work to it, make a window with a web view, serve
// a scheme request, show a tray icon, hand a URL to the desktop. Everything that
// decides something lives above it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/tray.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"

namespace velquinor::platform {

struct WebViewEnvironment {
    std::string data_dir;   // cookies, local storage, IndexedDB
    std::string cache_dir;  // HTTP cache
    const Image* default_icon = nullptr;
    const ContentHandler* content = nullptr;
    std::string product_name;
    std::vector<PageScript> page_scripts;  // in injection order
    BridgeHandler bridge;                  // messages of the bridge world
};

class Backend {
public:
    virtual ~Backend() = default;

    // Connects to the display; fails when there is none.
    virtual Result<void> init(const std::string& program_class) = 0;

    // Runs the loop on the calling thread until quit_loop(); `on_ready` runs on its first turn.
    virtual void run_loop(std::function<void()> on_ready) = 0;
    virtual void quit_loop() = 0;
    // Queues `task` on the loop's thread; callable from any thread. Fails once the loop is gone.
    virtual Result<void> post(std::function<void()> task) = 0;

    virtual Result<std::unique_ptr<Window>> create_window(const WindowOptions& options,
                                                          const WebViewEnvironment& env) = 0;

    // Shows an icon in the desktop's notification area; `callbacks` run on the
    // loop's thread. Fails when the desktop has no notification area.
    virtual Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions&, TrayCallbacks) {
        return fail("this backend has no notification area");
    }
};

std::unique_ptr<Backend> make_default_backend();

}  // namespace velquinor::platform
