// One instance per user session and data folder: a named mutex says whether
// one runs; a message-only window of a class named after the program is
// where later launches find it.
#pragma once

#include <functional>
#include <string>

#include "platform/backend.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

Result<InstanceRole> claim_instance(const std::string& app_id, const std::string& lock_base,
                                    std::function<void()> on_activate);
void release_instance() noexcept;

}  // namespace velquinor::platform::win32
