#include "platform/win32/instance.hpp"

#include <windows.h>

#include <fmt/format.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/win32/handles.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/window_class.hpp"

namespace velquinor::platform::win32 {

namespace {

// How long a later launch waits for the running instance's window and answer.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(5000);
// Tells the shell's own request apart from any other WM_COPYDATA.
constexpr ULONG_PTR kActivateTag = 0x56514e41;  // "VQNA"
constexpr std::string_view kActivateRequest = "activate";
constexpr LRESULT kActivateAnswer = 0x56514e4f;  // "VQNO"
constexpr UINT kActivate = WM_APP + 1;

// FNV-1a, 64 bits: names the data folder in the mutex and class names
// without putting a path (with its backslashes and length) into them.
std::uint64_t name_hash(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Kernel object names take no backslash after the namespace.
std::string object_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '_';
    return out;
}

class Instance {
public:
    explicit Instance(std::function<void()> on_activate) : on_activate_(std::move(on_activate)) {}

    Result<void> listen(const std::wstring& class_name) {
        class_name_ = class_name;
        if (auto registered = register_window_class(class_name_.c_str(), &object_procedure<Instance>);
            !registered)
            return registered;
        HWND hwnd = ::CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      module_instance(), this);
        if (!hwnd) return fail_last_error("cannot create the instance's window");
        window_.reset(hwnd);
        // A later launch at a lower integrity level may still ask.
        ::ChangeWindowMessageFilterEx(hwnd, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
        return {};
    }

    void hold(UniqueHandle mutex) { mutex_ = std::move(mutex); }

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (!data || data->dwData != kActivateTag || data->cbData != kActivateRequest.size() ||
                std::string_view(static_cast<const char*>(data->lpData), data->cbData) != kActivateRequest)
                return FALSE;
            // Answered at once; the window is shown on the loop's next turn,
            // so the later launch never waits on the shell's own work.
            ::PostMessageW(hwnd, kActivate, 0, 0);
            return kActivateAnswer;
        }
        if (message == kActivate) {
            if (on_activate_) on_activate_();
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

private:
    std::function<void()> on_activate_;
    std::wstring class_name_;
    UniqueWindow window_;  // goes before the mutex: no one finds a window whose claim is gone
    UniqueHandle mutex_;
};

std::unique_ptr<Instance> g_instance;

Result<void> ask_to_activate(HWND running, std::chrono::milliseconds budget) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(running, &process);
    // The running instance may then bring its window to the front: this
    // launch is the one the user just started, so it may pass that on.
    if (process) ::AllowSetForegroundWindow(process);
    COPYDATASTRUCT data{};
    data.dwData = kActivateTag;
    data.cbData = static_cast<DWORD>(kActivateRequest.size());
    data.lpData = const_cast<char*>(kActivateRequest.data());
    DWORD_PTR answer = 0;
    const UINT timeout = static_cast<UINT>(std::max<std::int64_t>(budget.count(), 1));
    if (!::SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, timeout, &answer))
        return fail_last_error("the running instance does not answer");
    if (static_cast<LRESULT>(answer) != kActivateAnswer)
        return fail("the running instance refused the request to show its window");
    return {};
}

}  // namespace

Result<InstanceRole> claim_instance(const std::string& app_id, const std::string& lock_base,
                                    std::function<void()> on_activate) {
    const std::string suffix = fmt::format("{}.{:016x}", object_safe(app_id), name_hash(lock_base));
    auto mutex_name = to_wide("Local\\" + suffix);
    if (!mutex_name)
        return fail("the program's identifier cannot name an instance: " + mutex_name.error().text);
    auto class_name = to_wide("Velquinor.Instance." + suffix);
    if (!class_name)
        return fail("the program's identifier cannot name an instance: " + class_name.error().text);
    if (class_name->size() > 255) return fail("the program's identifier is too long to name an instance");

    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    for (;;) {
        UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, mutex_name->c_str()));
        if (!mutex) return fail_last_error("cannot create the instance lock");
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            auto instance = std::make_unique<Instance>(std::move(on_activate));
            if (auto listening = instance->listen(*class_name); !listening)
                return Unexpected(listening.error());
            instance->hold(std::move(mutex));
            g_instance = std::move(instance);
            return InstanceRole::Primary;
        }
        // Another process holds the claim. Its window may not exist yet
        // (it is starting) or any more (it is ending): wait for either.
        mutex.reset();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (HWND running = ::FindWindowExW(HWND_MESSAGE, nullptr, class_name->c_str(), nullptr)) {
            if (auto asked = ask_to_activate(running, left); !asked) return Unexpected(asked.error());
            return InstanceRole::Forwarded;
        }
        if (left.count() <= 0) return fail("the running instance does not answer: its window was not found");
        ::Sleep(50);
    }
}

void release_instance() noexcept { g_instance.reset(); }

}  // namespace velquinor::platform::win32
