// A web view that shows nothing: an empty child window that takes every
// navigation and runs no script. Linked only into the window tests'
// executable, which checks the window, the tray and the instance handling
// without a web engine.
#include <windows.h>

#include "platform/win32/handles.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/webview_host.hpp"
#include "platform/win32/window_class.hpp"

namespace velquinor::platform::win32 {

namespace {

constexpr const wchar_t* kClass = L"Velquinor.NullView";

class NullView final : public WebViewHost {
public:
    Result<void> create(HWND parent) {
        auto registered = register_window_class(kClass, &::DefWindowProcW,
                                                static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
        if (!registered) return registered;
        RECT client{};
        ::GetClientRect(parent, &client);
        HWND hwnd = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                                      client.bottom, parent, nullptr, module_instance(), nullptr);
        if (!hwnd) return fail_last_error("cannot create the empty view");
        view_.reset(hwnd);
        return {};
    }

    Result<void> navigate(std::string_view) override { return {}; }
    Result<void> run_script(std::string) override { return {}; }
    void set_bounds(const RECT& r) override {
        ::MoveWindow(view_.get(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    void focus() override { ::SetFocus(view_.get()); }

private:
    UniqueWindow view_;
};

}  // namespace

Result<std::unique_ptr<WebViewHost>> make_webview_host(HWND parent, const WindowOptions&,
                                                       const WebViewEnvironment&) {
    auto view = std::make_unique<NullView>();
    if (auto made = view->create(parent); !made) return Unexpected(made.error());
    return std::unique_ptr<WebViewHost>(std::move(view));
}

}  // namespace velquinor::platform::win32
