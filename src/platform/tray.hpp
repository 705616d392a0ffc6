// A notification-area (tray) icon with its menu.
//
// The application keeps every tray it builds in its registry, under the tray's
// identifier, until the tray is removed from it or the process ends; the
// cleanup before every requested end takes the icons out of the notification
// area.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

class AppHandle;
class TrayIcon;

// One entry of a menu. The shell's own menus use plain text entries
// (make_menu_item); pages can build the other kinds.
struct MenuItem {
    enum class Kind { Text, Check, Separator, Submenu };

    std::string id;  // handed to the menu-event handler when the entry is chosen
    std::string label;
    Kind kind = Kind::Text;
    bool enabled = true;
    bool checked = false;              // Check
    std::string accelerator = {};      // e.g. "Ctrl+Shift+Q"; "" for none
    std::optional<Image> icon = {};    // Text and Submenu entries may have one
    std::vector<MenuItem> items = {};  // Submenu: its entries, in display order
};

// A list of entries, in display order.
struct Menu {
    std::vector<MenuItem> items;
};

// An identifier is printable ASCII without blanks; a label is non-empty text
// without control characters.
inline Result<MenuItem> make_menu_item(std::string id, std::string label) {
    if (id.empty()) return fail("a menu item needs an identifier");
    for (unsigned char c : id)
        if (c <= 0x20 || c >= 0x7f) return fail("menu item identifier `" + id + "` is not printable ASCII");
    if (label.empty()) return fail("menu item `" + id + "` has no label");
    for (unsigned char c : label)
        if (c < 0x20 || c == 0x7f) return fail("the label of menu item `" + id + "` has a control character");
    MenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    return item;
}

// Identifiers must be unique within the menu.
inline Result<Menu> make_menu(std::vector<MenuItem> items) {
    for (std::size_t i = 0; i < items.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (items[i].id == items[j].id)
                return fail("menu item identifier `" + items[i].id + "` is used twice");
    return Menu{std::move(items)};
}

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

struct TrayPoint {
    double x = 0;
    double y = 0;
};
struct TrayRect {
    TrayPoint position;
    double width = 0;
    double height = 0;
};

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };

    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;     // Click, DoubleClick
    ButtonState state = ButtonState::Released;  // Click
    std::string tray_id;
    TrayPoint pointer;  // screen coordinates, where the backend knows them
    TrayRect icon;      // the icon's rectangle, where the backend knows it
};

struct MenuEvent {
    std::string id;  // the chosen item's identifier
};

using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;
using TrayEventHandler = std::function<void(TrayIcon&, const TrayEvent&)>;

struct TrayOptions {
    std::string id;
    std::optional<Image> icon;  // none: the icon has no image of its own
    std::string tooltip;
    std::string title;  // text shown beside the icon where the desktop supports it; "" for none
    std::optional<Menu> menu;
    bool menu_on_left_click = true;
    bool visible = true;
    // Made under an identifier set aside with AppHandle::reserve_tray_id.
    bool reserved = false;
    MenuEventHandler on_menu_event;
    TrayEventHandler on_tray_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::string_view id() const noexcept = 0;
    // The application the tray belongs to.
    virtual AppHandle& app() noexcept = 0;
    // Takes the icon out of the notification area; later events no longer arrive.
    virtual Result<void> remove() = 0;

    // Changes to the shown icon; each takes effect at once.
    virtual Result<void> set_icon(std::optional<Image> icon) = 0;
    virtual Result<void> set_tooltip(std::string tooltip) = 0;
    virtual Result<void> set_title(std::string title) = 0;
    virtual Result<void> set_menu(std::optional<Menu> menu) = 0;
    virtual Result<void> set_visible(bool visible) = 0;
    virtual Result<void> set_menu_on_left_click(bool on) = 0;
};

// What a backend delivers for one icon, on the loop's thread.
struct TrayCallbacks {
    std::function<void(const std::string& item_id)> menu_item;
    std::function<void(const TrayEvent&)> event;
};

// The backend's side of one icon: shown when made, gone when removed or destroyed.
class NativeTray {
public:
    virtual ~NativeTray() = default;
    virtual Result<void> remove() = 0;

    // What the desktop shows of the icon, changed in place.
    virtual Result<void> set_icon(const std::optional<Image>& icon) = 0;
    virtual Result<void> set_tooltip(const std::string& tooltip) = 0;
    virtual Result<void> set_title(const std::string& title) = 0;
    virtual Result<void> set_menu(const std::optional<Menu>& menu) = 0;
    virtual Result<void> set_visible(bool visible) = 0;
    virtual Result<void> set_menu_on_left_click(bool on) = 0;
};

}  // namespace velquinor::platform
