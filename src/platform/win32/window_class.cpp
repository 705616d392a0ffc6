/*
 * Registers window classes under this module's handle, so that repeated requests for one name
 * succeed.
 */
#include "platform/win32/window_class.hpp"

#include "platform/win32/text.hpp"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace velquinor::platform::win32 {

// The linker puts __ImageBase at the module's start, so its address is the module handle.
HINSTANCE module_instance() noexcept { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

Result<void> register_window_class(const wchar_t* name, WNDPROC procedure, HBRUSH background, HICON icon) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // The first registration wins: a different procedure, background or icon passed later is
    // ignored.
    if (::GetClassInfoExW(module_instance(), name, &existing)) return {};
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = module_instance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = name;
    // Losing a race to another thread after the lookup still counts as success.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail_last_error("cannot register a window class");
    return {};
}

}  // namespace velquinor::platform::win32
