// The page commands of the platform's own facilities (window, web view, app)
// that the bridge can run.
#pragma once

#include "platform/bridge.hpp"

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

}  // namespace velquinor::platform
