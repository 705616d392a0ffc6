#include "window/main_window.hpp"

#include <string>

#include "platform/types.hpp"

namespace velquinor::window {

Result<platform::Window*> create_main_window(platform::AppHandle& app) {
    platform::WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.url = std::string(platform::kContentOrigin) + "/";
    spec.title = "Velquinor";
    spec.width = 1280;
    spec.height = 720;
    spec.fullscreen = true;
    spec.decorations = false;
    return app.create_window(std::move(spec));
}

}  // namespace velquinor::window
