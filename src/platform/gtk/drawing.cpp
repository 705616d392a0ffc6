#include "platform/gtk/drawing.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/log.hpp"
#include "platform/process.hpp"

namespace velquinor::platform::gtk {

namespace {

namespace fs = std::filesystem;

// The CPU path, variable by variable (bench/drawing.py sets the same ones):
// - GDK_GL=disable: GTK opens no GL context of its own (it would load the GL
//   driver while it starts);
// - WEBKIT_DISABLE_COMPOSITING_MODE: the engine paints and composites pages
//   with the CPU and hands them over in shared memory;
// - WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_WEB_RENDER_DEVICE_FILE: the
//   engine's user-interface side no longer opens an EGL display, inside the
//   first page load on the main thread, to ask which GPU buffers and which
//   render device to use; there are none. That display alone loaded the
//   software GL driver and LLVM: about 50 ms before the web process could
//   start, and 20 MiB. The null device names "no device".
// WebGL still works: the web process opens GL itself where a page asks for it.
struct Switch {
    const char* name;
    const char* value;
};
constexpr std::array<Switch, 4> kCpuPath = {{{"GDK_GL", "disable"},
                                             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                             {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                             {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}}};

// The switches that already say how to draw: the ones above, and the ones
// that ask for the GPU paths.
constexpr std::array<std::string_view, 7> kDrawingSwitches = {"GDK_GL",
                                                              "WEBKIT_DISABLE_COMPOSITING_MODE",
                                                              "WEBKIT_FORCE_COMPOSITING_MODE",
                                                              "WEBKIT_DISABLE_DMABUF_RENDERER",
                                                              "WEBKIT_FORCE_DMABUF_RENDERER",
                                                              "WEBKIT_WEB_RENDER_DEVICE_FILE",
                                                              "WEBKIT_DMABUF_RENDERER_FORCE_SHM"};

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
    if (g_choice == Drawing::Software)
        for (const Switch& s : kCpuPath) set_own_environment_variable(s.name, s.value);
    return g_choice;
}

Drawing current_drawing() { return g_choice; }

void log_drawing_choice() {
    if (g_logged) return;
    g_logged = true;
    if (g_choice == Drawing::Software)
        log(Level::Info, target::window, "no GPU device found: pages are drawn with the CPU, without GL");
}

}  // namespace velquinor::platform::gtk
