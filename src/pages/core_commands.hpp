// The page commands of the platform's own facilities (window, web view, app,
// event, path, resources, tray) that the bridge can run.
#pragma once

#include <cstddef>

#include "pages/bridge.hpp"

namespace velquinor::platform {

// The version of this platform layer, which pages can ask for.
inline constexpr std::string_view kPlatformVersion = "0.1.0";

class EventHub;
class ResourceTable;

// Makes the core facilities' commands answerable; events go through
// `events`, and what pages make is kept in `resources`.
void add_core_commands(PageBridge& bridge, EventHub& events, ResourceTable& resources);

// One facility's commands (each in its own file).
std::optional<CommandOutcome> path_command(AppHandle& app, const CommandCall& call);
std::optional<CommandOutcome> image_command(AppHandle& app, ResourceTable& resources,
                                            const CommandCall& call);
// The menu facility's commands, with the state they keep (the menu bars shown in windows).
CommandHandler make_menu_commands(EventHub& events, ResourceTable& resources);

// The largest image whose RGBA bytes `image|rgba` hands back (as JSON numbers
// the answer takes several times as much).
inline constexpr std::size_t kMaxRgbaAnswerBytes = 4u << 20;

std::optional<CommandOutcome> tray_command(AppHandle& app, EventHub& events, ResourceTable& resources,
                                           const CommandCall& call);

// What a page's tray icons may be.
namespace tray_limits {
inline constexpr std::size_t kMaxPerWindow = 16;  // tray icons a window's pages may show at once
inline constexpr std::size_t kMaxIdBytes = 64;    // printable ASCII without blanks
inline constexpr std::size_t kMaxTooltipBytes = 1024;
inline constexpr std::size_t kMaxTitleBytes = 256;
inline constexpr std::size_t kMaxPathBytes = 4096;  // set_temp_dir_path
}  // namespace tray_limits

}  // namespace velquinor::platform
