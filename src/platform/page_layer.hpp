// What pages get from the application, seen from the application: the scripts
// put into a window's documents, the answers to the bridge world's messages,
// and word of what happens to the window. The page room (pages/) provides it;
// the application is given a way to make one and holds it while it lives.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"
#include "platform/window.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

class AppHandle;

class PageLayer {
public:
    virtual ~PageLayer() = default;

    // The scripts a top-level document of the window gets, in injection
    // order; `facility_scripts` are the registered facilities' own.
    virtual std::vector<PageScript> scripts(std::string_view window_label, std::string_view webview_label,
                                            const std::vector<PageScript>& facility_scripts) = 0;

    // The answer to one message of the window's bridge world; "" drops the call.
    virtual std::string handle(const BridgeMessage& message, std::string_view window_label,
                               std::string_view webview_label) = 0;

    // Something happened to the window labelled `window_label`.
    virtual void window_event(std::string_view window_label, const WindowEvent& event) = 0;

    // Lets go of everything pages made. The application calls it as it goes,
    // before its windows and tray icons, where what pages made may be shown.
    virtual void release() noexcept {}
};

// Makes the page layer of an application that is being built; a failure ends the build.
using PageLayerFactory = std::function<Result<std::unique_ptr<PageLayer>>(AppHandle& app)>;

}  // namespace velquinor::platform
