// The background task runtime: tasks run on worker threads and are never joined;
// the process may end while a task still runs.
#pragma once

#include <functional>

namespace velquinor::platform {

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace velquinor::platform
