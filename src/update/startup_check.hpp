// The check for a newer build that runs once per start, in the background, and
// only writes its outcome to the log.
#pragma once

#include "platform/app.hpp"
#include "update/http.hpp"

namespace velquinor::update {

// Hands the check to the background runtime and returns at once; nothing
// waits for it, and the process may end while it runs. The task checks
// through `transport` (HTTPS by default).
void start_update_check(platform::AppHandle& app, Transport transport = https_get);

// The task itself, run on the calling thread: builds an updater from the
// "updater" facility, checks through `transport` and logs exactly one line.
void run_update_check(platform::AppHandle& app, const Transport& transport);

}  // namespace velquinor::update
