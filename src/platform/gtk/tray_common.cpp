/*
 * Chooses the tray protocol: StatusNotifierItem first, XEmbed only after that fails, and a single
 * error carrying both reasons when neither works.
 */
#include <fmt/format.h>

#include "platform/gtk/tray_native.hpp"
#include "platform/log.hpp"

namespace velquinor::platform::gtk {

Result<std::unique_ptr<NativeTray>> make_native_tray(const TrayOptions& options, TrayCallbacks callbacks) {
    // Copied, not moved: the XEmbed attempt below still needs the callbacks.
    auto sni = make_sni_tray(options, callbacks);
    if (sni) {
        log(Level::Debug, target::tray, "tray icon published as a StatusNotifierItem");
        return sni;
    }
    auto xembed = make_xembed_tray(options, std::move(callbacks));
    if (xembed) {
        logf(Level::Debug, target::tray, "tray icon docked in the XEmbed system tray ({})", sni.error().text);
        return xembed;
    }
    return fail(fmt::format("no notification area: {}; {}", sni.error().text, xembed.error().text));
}

}  // namespace velquinor::platform::gtk
