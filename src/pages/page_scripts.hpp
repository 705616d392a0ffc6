// The scripts the shell puts into pages. The sources are the files in
// page_scripts/, embedded at build time.
#pragma once

#include <string_view>

namespace velquinor::platform {

namespace scripts {
extern const std::string_view bridge;        // velquinorBridge (page world)
extern const std::string_view page_api;      // velquinor (page world)
extern const std::string_view link_click;    // the URL opener's click listener
extern const std::string_view notification;  // the notification facility's constructor
extern const std::string_view os_info;       // velquinorOs
extern const std::string_view relay;         // the bridge world's side of the bridge
}  // namespace scripts

}  // namespace velquinor::platform
