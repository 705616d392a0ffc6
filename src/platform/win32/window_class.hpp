// The one way this backend makes its windows: a class registered once per
// process, whose procedure hands every message to the C++ object that made
// the window (kept in the window's user data from WM_NCCREATE on).
#pragma once

#include <windows.h>

#include "platform/handler_guard.hpp"
#include "platform/win32/handles.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

// The module the backend's window classes belong to.
HINSTANCE module_instance() noexcept;

// Registers `name` unless it is registered already. `background` may be null.
Result<void> register_window_class(const wchar_t* name, WNDPROC procedure, HBRUSH background = nullptr,
                                   HICON icon = nullptr);

// The procedure for a class whose windows are owned by a T with
// `LRESULT handle(HWND, UINT, WPARAM, LPARAM)`; a T passes itself as the
// creation parameter. Messages before WM_NCCREATE, and after the object let
// go of its window, get the default handling; an exception from the object
// is a fatal error, as from any other handler.
template <class T>
LRESULT CALLBACK object_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<T*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return call_handler([&] { return self->handle(hwnd, message, wparam, lparam); });
}

}  // namespace velquinor::platform::win32
