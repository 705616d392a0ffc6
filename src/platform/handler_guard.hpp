// The one rule for a handler the platform calls (window close, navigation
// policy and load callbacks, content requests, tray and menu events, loop
// events): an exception escaping it is a fatal error. It is reported on
// standard error and the process ends with the fatal exit status, without the
// cleanup, whichever backend callback it came through.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/app.hpp"
#include "platform/process.hpp"

namespace velquinor::platform {

[[noreturn]] inline void end_after_handler_error(const char* what) noexcept {
    report_to_stderr(std::string("fatal error in an event handler") + (what ? std::string(": ") + what : ""));
    end_process(kFatalExitStatus);
}

// The setup step failed: reported on standard error, and the process ends
// with the fatal exit status. Also for a window that finds only after the
// setup step returned that it cannot do what it was made for.
[[noreturn]] inline void end_after_setup_failure(std::string_view why) noexcept {
    report_to_stderr(std::string("Failed to setup app: error encountered during setup hook: ") +
                     std::string(why));
    end_process(kFatalExitStatus);
}

// Runs `f` under the rule above and returns what it returns.
template <class F>
auto call_handler(F&& f) noexcept -> std::invoke_result_t<F&&> {
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        end_after_handler_error(e.what());
    } catch (...) {
        end_after_handler_error(nullptr);
    }
}

// `f` wrapped so that each call runs under the rule above; an empty function stays empty.
template <class R, class... A>
std::function<R(A...)> guarded(std::function<R(A...)> f) {
    if (!f) return f;
    return [f = std::move(f)](A... args) -> R { return call_handler([&]() -> R { return f(args...); }); };
}

}  // namespace velquinor::platform
