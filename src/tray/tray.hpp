// The notification-area icon and its five-item menu.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "tray/commands.hpp"

namespace velquinor::tray {

inline constexpr std::string_view kTrayId = "velquinor";
inline constexpr std::string_view kTooltip = "Velquinor";

struct MenuEntry {
    std::string_view id;
    std::string_view label;
};

// The menu, in display order.
inline constexpr std::array<MenuEntry, 5> kMenu{{
    {kOpen, "Aç"},
    {kFullScreen, "Tam ekran"},
    {kSettings, "Ayarlar"},
    {kRestart, "Yeniden başlat"},
    {kQuit, "Kapat"},
}};

// Builds the tray once; a failure is logged here and the shell runs on without
// it. The Settings item opens `settings_address` (the portal's security settings page).
void build_tray(platform::AppHandle& app, std::string settings_address);

}  // namespace velquinor::tray
