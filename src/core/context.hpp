#pragma once

#include "core/settings.hpp"
#include "platform/app.hpp"

namespace velquinor::core {

// The bundle the application is built from: settings, icon, packaged content.
platform::Context make_context(const Settings& settings);

}  // namespace velquinor::core
