// The runtime's implementation: a few detached worker threads over one queue.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/runtime.hpp"

namespace velquinor::platform {

class ThreadPoolRuntime final : public Runtime {
public:
    explicit ThreadPoolRuntime(unsigned workers = std::max(2u, std::thread::hardware_concurrency()));
    void spawn(std::function<void()> task) override;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> queue;
        unsigned idle = 0;
    };
    static void work(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    unsigned workers_;
    unsigned started_ = 0;  // guarded by state_->mutex
};

}  // namespace velquinor::platform
