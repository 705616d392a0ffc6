// The engine's own message-only window on the thread that created an
// environment: every event and completion reaches the host from it, through
// that thread's message loop, never from inside the host's own call.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace velquinor::standin {

class Dispatcher {
public:
    // The calling thread's dispatcher, made on first use; null when its window
    // cannot be made. It stays until the process ends.
    static Dispatcher* for_this_thread();

    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Runs `task` from the message loop, after what is already queued. Any thread.
    void post(std::function<void()> task);
    // Runs `task` once, `ms` milliseconds from now. The dispatcher's thread only.
    UINT_PTR after(unsigned ms, std::function<void()> task);
    void cancel(UINT_PTR timer);

    DWORD thread() const noexcept { return thread_; }

private:
    Dispatcher() = default;
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_one();
    void fire(UINT_PTR timer);

    HWND window_ = nullptr;
    DWORD thread_ = 0;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR next_timer_ = 1;
};

}  // namespace velquinor::standin
