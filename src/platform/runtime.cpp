/*
 * Runs tasks on detached worker threads sharing one queue. spawn adds a task at the back and may
 * start a worker; each worker loops in work, taking from the front. The State is held by shared
 * pointer, so workers can outlive the runtime object.
 */
#include "platform/runtime_pool.hpp"

#include <algorithm>

#include "platform/log.hpp"

namespace velquinor::platform {

ThreadPoolRuntime::ThreadPoolRuntime(unsigned workers)
    : state_(std::make_shared<State>()), workers_(workers) {}

void ThreadPoolRuntime::spawn(std::function<void()> task) {
    std::unique_lock lock(state_->mutex);
    state_->queue.push_back(std::move(task));
    // Workers start on first use and live as long as the process; nobody joins them.
    if (started_ < workers_ && state_->idle == 0) {
        ++started_;
        std::thread(&ThreadPoolRuntime::work, state_).detach();
    }
    lock.unlock();
    state_->ready.notify_one();
}

void ThreadPoolRuntime::work(std::shared_ptr<State> state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            ++state->idle;
            state->ready.wait(lock, [&] { return !state->queue.empty(); });
            --state->idle;
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // The task runs without the lock, so it may itself call spawn. An exception leaving the
        // thread function would terminate the process.
        try {
            task();
        } catch (const std::exception& e) {
            logf(Level::Error, target::app, "background task failed: {}", e.what());
        } catch (...) {
            log(Level::Error, target::app, "background task failed");
        }
    }
}

}  // namespace velquinor::platform
