/*
 * Puts an icon in the notification area, reports mouse activity on it and runs its popup menu. A
 * hidden window receives the icon's messages: handle() passes them to on_icon(), which delivers
 * events to the callbacks and opens the menu. The take_ methods check and store a new icon,
 * tooltip or menu, and the stored state is what add() and update() send to the system. The icon
 * can therefore be changed while hidden, and added again after Explorer restarts. Once remove()
 * has been called, the icon does not come back.
 */
#include "platform/win32/tray.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/handles.hpp"
#include "platform/win32/icon.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/window_class.hpp"

namespace velquinor::platform::win32 {

namespace {

constexpr const wchar_t* kClass = L"Velquinor.Tray";
// The notification area reports the icon's mouse messages with this message.
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

// A menu's label as the menu functions take it: "&" would mark a mnemonic.
Result<std::wstring> menu_text(const MenuItem& item) {
    std::string text;
    for (char c : item.label) {
        if (c == '&') text += '&';
        text += c;
    }
    // A tab in a menu string starts the right-hand column, where shortcuts are shown.
    if (!item.accelerator.empty()) text += "\t" + item.accelerator;
    auto wide = to_wide(text);
    if (!wide) return fail("the label of menu item `" + item.id + "` is not valid text");
    return wide;
}

// Appends `items` to `menu`; each choosable entry's command number is its
// index in `ids` plus one.
Result<void> append_items(HMENU menu, const std::vector<MenuItem>& items, std::vector<std::string>& ids) {
    // Submenus append to the same `ids`, so numbers run through the whole tree. For an item A, a
    // submenu holding B, then an item C, the numbers are 1, 2 and 3; separators and the submenu
    // entry itself take none.
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::Separator) {
            if (!::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr))
                return fail_last_error("cannot build the menu");
            continue;
        }
        auto text = menu_text(item);
        if (!text) return Unexpected(text.error());
        UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
        if (item.kind == MenuItem::Kind::Submenu) {
            // Owned here until the parent has taken it, so the early returns below do not leak a
            // half-built submenu.
            UniqueMenu sub(::CreatePopupMenu());
            if (!sub) return fail_last_error("cannot build the menu");
            if (auto built = append_items(sub.get(), item.items, ids); !built) return built;
            if (!::AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub.get()), text->c_str()))
                return fail_last_error("cannot build the menu");
            (void)sub.release();  // the parent menu owns it now
            continue;
        }
        if (item.kind == MenuItem::Kind::Check && item.checked) flags |= MF_CHECKED;
        // Pushed before the entry is appended, so that the new size is its number. The first entry
        // gets 1, because show_menu() reads 0 as no choice.
        ids.push_back(item.id);
        if (!::AppendMenuW(menu, flags, ids.size(), text->c_str()))
            return fail_last_error("cannot build the menu");
    }
    return {};
}

class Tray final : public NativeTray {
public:
    Tray(const TrayOptions& options, TrayCallbacks callbacks)
        : id_(options.id),
          callbacks_(std::move(callbacks)),
          visible_(options.visible),
          menu_on_left_click_(options.menu_on_left_click) {}

    // The body runs before the members are destroyed, so the icon is taken out while its window
    // still exists.
    ~Tray() override { (void)remove(); }

    // The window comes first because the icon is registered against it, and the icon, tooltip and
    // menu are stored before add() so that the icon first appears complete. On failure make_tray()
    // destroys the half-made object.
    Result<void> create(const TrayOptions& options) {
        if (auto registered = register_window_class(kClass, &object_procedure<Tray>); !registered)
            return registered;
        // A top-level window that is never shown: the notification area's
        // TaskbarCreated broadcast reaches top-level windows only.
        HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      module_instance(), this);
        if (!hwnd) return fail_last_error("cannot create the tray's window");
        window_.reset(hwnd);
        taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
        // If the shell runs elevated, Windows would otherwise filter out this message from
        // Explorer, which runs at a lower integrity level.
        if (taskbar_created_) ::ChangeWindowMessageFilterEx(hwnd, taskbar_created_, MSGFLT_ALLOW, nullptr);
        if (auto set = take_icon(options.icon); !set) return set;
        if (auto set = take_tooltip(options.tooltip); !set) return set;
        if (auto set = take_menu(options.menu); !set) return set;
        if (visible_) return add();
        return {};
    }

    Result<void> remove() override {
        // Nothing sets this back to false: later calls to set_visible() and Explorer restarts
        // leave the icon out.
        removed_ = true;
        return take_out();
    }
    Result<void> set_icon(const std::optional<Image>& icon) override {
        // Stored even while the icon is hidden; update() then does nothing, and the next add()
        // sends the stored value.
        if (auto set = take_icon(icon); !set) return set;
        return update(NIF_ICON);
    }
    Result<void> set_tooltip(const std::string& tooltip) override {
        if (auto set = take_tooltip(tooltip); !set) return set;
        return update(NIF_TIP);
    }
    // The notification area shows no text beside its icons.
    Result<void> set_title(const std::string&) override { return {}; }
    // Nothing is sent to the notification area, which does not know the menu: show_menu() uses
    // whichever is stored at the next click.
    Result<void> set_menu(const std::optional<Menu>& menu) override { return take_menu(menu); }
    Result<void> set_visible(bool visible) override {
        visible_ = visible;
        if (removed_) return {};
        return visible ? add() : take_out();
    }
    Result<void> set_menu_on_left_click(bool on) override {
        menu_on_left_click_ = on;
        return {};
    }

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        // The number is 0 if registering the message failed. WM_NULL is also 0 and show_menu()
        // posts it, so without the second test each closed menu would look like an Explorer
        // restart.
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            // The notification area started again (Explorer restarted): its
            // icons are gone and must be added anew.
            added_ = false;
            // add() returns at once while added_ is true, so the flag had to be cleared first.
            if (visible_ && !removed_) (void)add();
            return 0;
        }
        if (message == kIconMessage) {
            on_icon(static_cast<UINT>(LOWORD(lparam)));
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

private:
    // Fills in the stored state on each call; `flags` tells the system which fields to read. A
    // deletion passes 0, as the window and the id are enough to find the icon.
    NOTIFYICONDATAW data(UINT flags) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = window_.get();
        d.uID = kIconId;
        d.uFlags = flags;
        d.uCallbackMessage = kIconMessage;
        d.hIcon = icon_ ? icon_.get() : ::LoadIconW(nullptr, IDI_APPLICATION);
        // The structure starts zeroed and the last unit is never written, so the text stays
        // terminated at full length.
        std::wcsncpy(d.szTip, tooltip_.c_str(), std::size(d.szTip) - 1);
        return d;
    }

    Result<void> add() {
        if (added_) return {};
        NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        if (!::Shell_NotifyIconW(NIM_ADD, &d)) return fail("the notification area did not take the icon");
        // Set only on success, so after a refusal a later set_visible(true) or Explorer restart
        // tries again.
        added_ = true;
        return {};
    }

    Result<void> take_out() {
        if (!added_) return {};
        added_ = false;
        NOTIFYICONDATAW d = data(0);
        if (!::Shell_NotifyIconW(NIM_DELETE, &d))
            return fail("the notification area did not give the icon up");
        return {};
    }

    Result<void> update(UINT flags) {
        if (!added_) return {};
        NOTIFYICONDATAW d = data(flags);
        if (!::Shell_NotifyIconW(NIM_MODIFY, &d))
            return fail("the notification area did not take the change");
        return {};
    }

    Result<void> take_icon(const std::optional<Image>& image) {
        if (!image) {
            icon_.reset();
            return {};
        }
        // The new icon is made before the old one is replaced, so a failure leaves the current
        // icon in place.
        auto icon = make_icon(*image);
        if (!icon) return Unexpected(icon.error());
        icon_ = std::move(*icon);
        return {};
    }

    Result<void> take_tooltip(const std::string& tooltip) {
        auto wide = to_wide(tooltip);
        if (!wide) return fail("the tooltip is not valid text");
        // The notification area keeps 127 UTF-16 units; a pair is not split.
        constexpr std::size_t kMax = std::size(NOTIFYICONDATAW{}.szTip) - 1;
        if (wide->size() > kMax) {
            std::size_t keep = kMax;
            // For 130 units, `keep` starts at 127. If the unit at index 126 is the first half of a
            // pair, its partner would be cut off, so 126 units are kept.
            if (keep > 0 && IS_HIGH_SURROGATE((*wide)[keep - 1])) --keep;
            wide->resize(keep);
        }
        tooltip_ = std::move(*wide);
        return {};
    }

    Result<void> take_menu(const std::optional<Menu>& menu) {
        if (!menu) {
            menu_.reset();
            menu_ids_.clear();
            return {};
        }
        // Built aside and stored only when complete: a failure keeps the old menu. The menu and
        // its ids must change together, since the command numbers are positions in that list.
        UniqueMenu built(::CreatePopupMenu());
        if (!built) return fail_last_error("cannot build the menu");
        std::vector<std::string> ids;
        if (auto appended = append_items(built.get(), menu->items, ids); !appended) return appended;
        menu_ = std::move(built);
        menu_ids_ = std::move(ids);
        return {};
    }

    void on_icon(UINT mouse) {
        TrayEvent event;
        event.tray_id = id_;
        POINT p{};
        ::GetCursorPos(&p);
        event.pointer = {double(p.x), double(p.y)};
        NOTIFYICONIDENTIFIER which{};
        which.cbSize = sizeof which;
        which.hWnd = window_.get();
        which.uID = kIconId;
        RECT r{};
        // If the system cannot tell where the icon is, event.icon keeps its default value.
        if (SUCCEEDED(::Shell_NotifyIconGetRect(&which, &r)))
            event.icon = {
                {double(r.left), double(r.top)}, double(r.right - r.left), double(r.bottom - r.top)};

        const auto click = [&](MouseButton button, ButtonState state) {
            event.kind = TrayEvent::Kind::Click;
            event.button = button;
            event.state = state;
            deliver(event);
        };
        const auto double_click = [&](MouseButton button) {
            event.kind = TrayEvent::Kind::DoubleClick;
            event.button = button;
            deliver(event);
        };
        switch (mouse) {
            case WM_LBUTTONDOWN:
                click(MouseButton::Left, ButtonState::Pressed);
                // The press is delivered first because show_menu() returns only after the menu has
                // closed.
                if (menu_on_left_click_) show_menu();
                break;
            case WM_LBUTTONUP:
                click(MouseButton::Left, ButtonState::Released);
                break;
            case WM_RBUTTONDOWN:
                click(MouseButton::Right, ButtonState::Pressed);
                // The right button opens the menu whatever menu_on_left_click_ says.
                show_menu();
                break;
            case WM_RBUTTONUP:
                click(MouseButton::Right, ButtonState::Released);
                break;
            case WM_MBUTTONDOWN:
                click(MouseButton::Middle, ButtonState::Pressed);
                break;
            case WM_MBUTTONUP:
                click(MouseButton::Middle, ButtonState::Released);
                break;
            // The second press of a double click arrives as this message instead of a button-down,
            // so the handler sees Pressed, Released, DoubleClick, Released, and the left button
            // does not open the menu a second time.
            case WM_LBUTTONDBLCLK:
                double_click(MouseButton::Left);
                break;
            case WM_RBUTTONDBLCLK:
                double_click(MouseButton::Right);
                break;
            case WM_MBUTTONDBLCLK:
                double_click(MouseButton::Middle);
                break;
            case WM_MOUSEMOVE:
                event.kind = TrayEvent::Kind::Move;
                deliver(event);
                break;
            default:
                break;
        }
    }

    void deliver(const TrayEvent& event) {
        if (callbacks_.event) callbacks_.event(event);
    }

    void show_menu() {
        if (!menu_) return;
        HWND hwnd = window_.get();
        // The menu closes when the user clicks elsewhere only if its owner
        // is the foreground window while it is open, and the message posted
        // after it makes the system let go of it properly.
        ::SetForegroundWindow(hwnd);
        POINT p{};
        ::GetCursorPos(&p);
        // Follows the user's setting for the side of the pointer on which menus open.
        const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        // TPM_RETURNCMD makes the call wait and return the chosen number, and TPM_NONOTIFY keeps
        // it from also being sent to the window. The number 2 leads to menu_ids_[1].
        const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
            menu_.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, p.x, p.y,
            hwnd, nullptr));
        ::PostMessageW(hwnd, WM_NULL, 0, 0);
        // 0 means the menu was closed without a choice.
        if (chosen == 0 || chosen > menu_ids_.size()) return;
        // Copied: the handler may replace the menu.
        const std::string id = menu_ids_[chosen - 1];
        if (callbacks_.menu_item) callbacks_.menu_item(id);
    }

    std::string id_;
    TrayCallbacks callbacks_;
    // What the caller wants, whereas added_ records whether the system holds the icon. They differ
    // after a failed add() or once the tray is removed.
    bool visible_;
    bool menu_on_left_click_;
    bool added_ = false;
    bool removed_ = false;
    UINT taskbar_created_ = 0;
    std::wstring tooltip_;
    UniqueIcon icon_;
    UniqueMenu menu_;
    std::vector<std::string> menu_ids_;
    // Declared last and so destroyed first, while the members that handle() reads still exist.
    UniqueWindow window_;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> make_tray(const TrayOptions& options, TrayCallbacks callbacks) {
    auto tray = std::make_unique<Tray>(options, std::move(callbacks));
    if (auto made = tray->create(options); !made) return Unexpected(made.error());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

}  // namespace velquinor::platform::win32
