// One running instance per user and data folder. The running one holds an
// exclusive lock on a file in the user's runtime folder; a later launch that
// finds the lock held asks the running one to show its window, over the
// session bus (the application identifier as a well-known name) or, without
// a session bus, over a socket next to the lock, and ends.
#pragma once

#include <functional>
#include <string>

#include "platform/backend.hpp"

namespace velquinor::platform::gtk {

// Claims the instance, or hands the launch to the running one. The lock is
// `lock_base` + ".lock", the socket `lock_base` + ".sock". Fails when the
// running one does not answer within a few seconds or cannot be reached.
// `on_activate` runs on the main loop each time a later launch arrives.
Result<InstanceRole> claim_instance(const std::string& app_id, const std::string& lock_base,
                                    std::function<void()> on_activate);

// Gives the claim up (the bus name, the socket, the lock), so that a new
// process can take it; a restart calls it before starting the new process.
void release_instance() noexcept;

}  // namespace velquinor::platform::gtk
