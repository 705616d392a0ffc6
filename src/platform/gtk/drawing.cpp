#include "platform/gtk/drawing.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/log.hpp"

namespace velquinor::platform::gtk {

namespace {

namespace fs = std::filesystem;

// The switches that already say how to draw: GTK's GL switch and the engine's
// compositing and buffer switches.
constexpr std::array<std::string_view, 5> kDrawingSwitches = {
    "GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER"};

Drawing g_choice = Drawing::EngineDefault;
bool g_logged = false;

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view p) { return name.starts_with(p); });
}

// A DRM card or render node under dev/dri, or an NVIDIA device node.
bool has_gpu_device(const fs::path& dev) {
    std::error_code ec;
    for (fs::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec))
        if (starts_with_any(it->path().filename().native(), {"card", "renderD"})) return true;
    return fs::exists(dev / "nvidiactl", ec) || fs::exists(dev / "nvidia0", ec);
}

}  // namespace

Drawing choose_drawing(const fs::path& dev, const std::vector<std::string_view>& set_variables) {
    for (std::string_view name : set_variables)
        if (std::ranges::find(kDrawingSwitches, name) != kDrawingSwitches.end())
            return Drawing::EngineDefault;
    return has_gpu_device(dev) ? Drawing::EngineDefault : Drawing::Software;
}

Drawing apply_drawing_choice() {
    std::vector<std::string_view> set;
    for (std::string_view name : kDrawingSwitches)
        if (std::getenv(std::string(name).c_str())) set.push_back(name);
    g_choice = choose_drawing("/dev", set);
    if (g_choice == Drawing::Software) {
        // GTK then opens no GL context of its own, and the engine paints and
        // composites pages with the CPU into shared memory. WebGL still works,
        // drawn by the engine's own GL path where a page asks for it.
        ::setenv("GDK_GL", "disable", 0);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    }
    return g_choice;
}

void log_drawing_choice() {
    if (g_logged) return;
    g_logged = true;
    if (g_choice == Drawing::Software)
        log(Level::Info, target::window, "no GPU device found: pages are drawn with the CPU, without GL");
}

}  // namespace velquinor::platform::gtk
