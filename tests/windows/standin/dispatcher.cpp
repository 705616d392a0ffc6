/*
 * Queues tasks and one-shot timers and runs them from the message loop of the thread that owns a
 * hidden message-only window. post() stores a task and sends one message for it; the window
 * procedure answers with run_one(), which takes one task off the front. Timers go through after()
 * and fire() instead, and their map has no lock, so it belongs to the window's thread.
 */
#include "dispatcher.hpp"

#include <utility>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace velquinor::standin {

namespace {

constexpr const wchar_t* kClass = L"Velquinor.Standin.Dispatcher";
constexpr UINT kRunTask = WM_APP + 1;

HINSTANCE module_instance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

}  // namespace

Dispatcher* Dispatcher::for_this_thread() {
    // Never destroyed: tasks may still be queued when the host's objects are
    // gone, and the process's end takes the window with it.
    thread_local Dispatcher* current = nullptr;
    if (current) return current;
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Dispatcher::procedure;
        wc.hInstance = module_instance();
        wc.lpszClassName = kClass;
        // The outcome is kept for the whole process, so a failed registration is not tried again.
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return nullptr;
    auto* dispatcher = new Dispatcher();
    dispatcher->thread_ = ::GetCurrentThreadId();
    dispatcher->window_ =
        ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module_instance(), nullptr);
    if (!dispatcher->window_) {
        delete dispatcher;
        return nullptr;
    }
    ::SetWindowLongPtrW(dispatcher->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dispatcher));
    current = dispatcher;
    return current;
}

void Dispatcher::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ::PostMessageW(window_, kRunTask, 0, 0);
}

UINT_PTR Dispatcher::after(unsigned ms, std::function<void()> task) {
    const UINT_PTR id = next_timer_++;
    timers_.emplace(id, std::move(task));
    ::SetTimer(window_, id, ms, nullptr);
    return id;
}

void Dispatcher::cancel(UINT_PTR timer) {
    ::KillTimer(window_, timer);
    timers_.erase(timer);
}

void Dispatcher::run_one() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // Runs after the lock is released, so the task may itself call post() without deadlocking on
    // mutex_.
    task();
}

void Dispatcher::fire(UINT_PTR timer) {
    ::KillTimer(window_, timer);
    auto found = timers_.find(timer);
    // A WM_TIMER already queued when cancel() ran ends here.
    if (found == timers_.end()) return;
    auto task = std::move(found->second);
    // Erased before the call, because the task may add or cancel timers and so change the map.
    timers_.erase(found);
    task();
}

LRESULT CALLBACK Dispatcher::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null while CreateWindowExW is still running, since the pointer is stored after it returns;
    // those messages get default handling.
    auto* self = reinterpret_cast<Dispatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kRunTask) {
        self->run_one();
        return 0;
    }
    if (self && message == WM_TIMER) {
        self->fire(static_cast<UINT_PTR>(wparam));
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace velquinor::standin
