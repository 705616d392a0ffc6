// The thread's message queue as the application's event loop.
#include "platform/win32/backend.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/win32/desktop.hpp"
#include "platform/win32/instance.hpp"
#include "platform/win32/main_window.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/tray.hpp"
#include "platform/win32/window_class.hpp"

namespace velquinor::platform::win32 {

namespace {

constexpr const wchar_t* kLoopClass = L"Velquinor.Loop";
// Posted to the loop's window: run the queued tasks; end the loop.
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kEndLoop = WM_APP + 2;

// The loop's thread owns the window and the timers, while tasks_ and running_ are shared and go
// through mutex_. Work from other threads enters through post, which queues a task and posts
// kRunTasks. The window's messages come to handle, which runs the queued tasks, runs a due timer's
// task or ends the loop.
class Win32Backend final : public Backend {
public:
    ~Win32Backend() override {
        {
            // Clearing running_ under the lock comes before the window goes: post checks the flag
            // and posts its message under the same lock, so it can't use a window that is being
            // destroyed.
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        loop_window_.reset();
    }

    Result<void> init(const std::string&, const std::string&) override {
        // Single-threaded COM on the loop's thread, for the shell functions,
        // the image codecs and the web engine; kept for the process's life.
        com_.emplace();
        if (!com_->usable()) return fail_hresult("cannot set up COM on the main thread", com_->result());
        if (auto registered = register_window_class(kLoopClass, &object_procedure<Win32Backend>); !registered)
            return registered;
        // Message-only: never shown, never enumerated, still has a queue.
        HWND hwnd = ::CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      module_instance(), this);
        if (!hwnd) return fail_last_error("cannot create the event loop's window");
        loop_window_.reset(hwnd);
        return {};
    }

    // Blocks until the loop ends. running_ must be set before on_ready is posted, because post
    // refuses tasks while it is false. Going through the queue makes on_ready run from inside the
    // message loop.
    void run_loop(std::function<void()> on_ready) override {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        (void)post(std::move(on_ready));
        MSG msg;
        // The null window takes messages for every window of this thread. GetMessageW returns 0
        // for WM_QUIT and -1 on an error, so the comparison with 0 ends the loop in both cases.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Tasks still queued are destroyed without being run. The deque is declared outside the
        // locked block so that they are destroyed after mutex_ is released; a captured object
        // whose destructor calls post would otherwise lock the mutex twice on one thread.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            dropped.swap(tasks_);
        }
    }

    void quit_loop() override {
        // From any thread: the loop's own thread ends its loop.
        if (loop_window_) ::PostMessageW(loop_window_.get(), kEndLoop, 0, 0);
    }

    Result<void> post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (!running_ || !loop_window_) return fail("the event loop is not running");
        // A non-empty queue means a wake-up is already under way. Three posts in a row give sizes
        // 1, 2 and 3, and the first alone sends kRunTasks; once run_tasks has emptied the queue,
        // the next post sends it again.
        tasks_.push_back(std::move(task));
        // One wake-up for any number of queued tasks: the loop takes them all.
        if (tasks_.size() == 1 && !::PostMessageW(loop_window_.get(), kRunTasks, 0, 0)) {
            // The lock is still held and the size is 1, so this removes the task just added. Left
            // in the queue, it would make later posts see a size of 2 or more and never wake the
            // loop.
            tasks_.pop_back();
            return fail_last_error("cannot wake the event loop");
        }
        return {};
    }

    Result<void> post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        if (!loop_window_) return fail("the event loop is not running");
        const UINT_PTR id = next_timer_++;
        // A negative delay becomes 0 and a huge one 0x7FFFFFFF ms, about 24.8 days, so the
        // narrowing cast can't wrap a long delay into a short one.
        const auto ms =
            static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, 0x7FFFFFFF));
        if (::SetTimer(loop_window_.get(), id, ms, nullptr) == 0)
            return fail_last_error("cannot start a timer");
        // Storing the task after SetTimer loses no tick: WM_TIMER is dispatched by this same
        // thread's loop, which can't run until this method returns.
        timers_.emplace(id, std::move(task));
        return {};
    }

    Result<InstanceRole> claim_instance(const std::string& app_id, const std::string& lock_base,
                                        std::function<void()> on_activate) override {
        // The namespace has to be spelled out here and in the forwards below that share a name
        // with their function: the bare name would find this member and call it again.
        return win32::claim_instance(app_id, lock_base, std::move(on_activate));
    }
    void release_instance() noexcept override { win32::release_instance(); }

    Result<std::unique_ptr<Window>> create_window(const WindowOptions& options,
                                                  const WebViewEnvironment& env) override {
        return make_main_window(options, env);
    }

    Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options,
                                                    TrayCallbacks callbacks) override {
        return make_tray(options, std::move(callbacks));
    }

    Result<void> open_with_default_handler(std::string_view url) override {
        return win32::open_with_default_handler(url);
    }
    Result<std::string> user_special_dir(std::string_view kind) override {
        return win32::user_special_dir(kind);
    }
    Result<Image> decode_image(std::span<const std::uint8_t> encoded, std::uint32_t max_side,
                               std::size_t max_pixels) override {
        return win32::decode_image(encoded, max_side, max_pixels);
    }

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case kRunTasks:
                run_tasks();
                return 0;
            // PostQuitMessage acts on the calling thread, which is why quit_loop posts a message
            // instead of calling it. Wake-ups posted before kEndLoop are handled first, so their
            // tasks still run.
            case kEndLoop:
                ::PostQuitMessage(0);
                return 0;
            case WM_TIMER:
                run_timer(wparam);
                return 0;
            default:
                return ::DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }

private:
    // A timer runs its task once.
    void run_timer(UINT_PTR id) {
        ::KillTimer(loop_window_.get(), id);
        // Windows timers repeat, hence KillTimer first. The entry leaves the map before its task
        // runs, so the task can call post_after freely while the node keeps it alive. A tick with
        // no entry, or with an empty function, does nothing.
        auto node = timers_.extract(id);
        if (!node.empty() && node.mapped()) node.mapped()();
    }

    void run_tasks() {
        // The queue is swapped out under the lock and run without it, so a task may itself call
        // post. What it posts lands in the emptied queue with a new wake-up and runs in a later
        // batch.
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(tasks_);
        }
        for (auto& task : batch)
            if (task) task();
    }

    // Declared first, so destroyed last: COM stays up while the window and the objects captured by
    // leftover timers and tasks are released.
    std::optional<ComScope> com_;
    UniqueWindow loop_window_;
    // Timers of the loop's window, by id; the loop's thread only.
    std::map<UINT_PTR, std::function<void()>> timers_;
    // Starts at 1 because a timer identifier must be nonzero. Each timer takes a new number, since
    // SetTimer with a number in use would replace the running timer.
    UINT_PTR next_timer_ = 1;
    std::mutex mutex_;
    bool running_ = false;  // guarded by mutex_
    std::deque<std::function<void()>> tasks_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<Win32Backend>(); }

}  // namespace velquinor::platform::win32

namespace velquinor::platform {

std::unique_ptr<Backend> make_backend() { return win32::make_backend(); }

}  // namespace velquinor::platform
