// Pages' menus and their entries, as resources: a menu, text entries, check
// entries, entries with an icon, submenus and separators. An entry can be in
// several menus at once; every change of an entry reaches the watchers of each
// menu it is in, however deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/resources.hpp"
#include "platform/tray.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

// Limits on pages' menus, so that no page can take unbounded memory or time.
namespace menu_limits {
inline constexpr std::size_t kMaxEntriesPerMenu = 1000;           // in one menu or submenu
inline constexpr std::size_t kMaxDepth = 8;                       // submenus within submenus
inline constexpr std::size_t kMaxTextBytes = 1024;                // an entry's text, UTF-8
inline constexpr std::size_t kMaxIdBytes = 256;                   // an entry's identifier
inline constexpr std::size_t kMaxNodesPerWindow = 10000;          // menus and entries alive in a window
inline constexpr std::uint32_t kMaxIconSide = 256;                // pixels
inline constexpr std::size_t kMaxIconBytesPerWindow = 64u << 20;  // held by a window's entries
inline constexpr std::size_t kMaxShownEntries = 10000;            // in what a menu shows, submenus included
inline constexpr std::size_t kMaxShownIconBytes = 64u << 20;      // likewise; later entries show no icon
}  // namespace menu_limits

// What the menus of one window hold in all.
struct MenuBudget {
    std::size_t nodes = 0;
    std::size_t icon_bytes = 0;
};

enum class MenuNodeKind { Menu, Text, Check, Icon, Submenu, Separator };

// "menu", "text", "check", "icon", "submenu", "separator".
std::string_view kind_name(MenuNodeKind kind) noexcept;
std::optional<MenuNodeKind> kind_from_name(std::string_view name) noexcept;

// An accelerator as pages write it ("CmdOrCtrl+Shift+Q", "Alt+F4", "Ctrl+Plus")
// in its one spelling here ("Ctrl+Shift+Q"): modifiers Ctrl, Alt, Shift, Super
// in that order, then one key (a letter, digit, F1–F24, a named key or a
// punctuation character).
Result<std::string> normalize_accelerator(std::string_view text);

// A menu, or an entry of menus. Menus and submenus hold entries; a menu is
// never an entry. Watchers of any node are told of changes to it and to
// everything in it.
class MenuNode final : public MenuSource, public std::enable_shared_from_this<MenuNode> {
public:
    // Fails past the window's node limit.
    static Result<std::shared_ptr<MenuNode>> make(MenuNodeKind kind, std::shared_ptr<MenuBudget> budget);
    MenuNode(MenuNodeKind kind, std::shared_ptr<MenuBudget> budget);
    ~MenuNode() override;
    MenuNode(const MenuNode&) = delete;
    MenuNode& operator=(const MenuNode&) = delete;

    // "menu", "submenu", or "menu item" for the other kinds.
    std::string_view kind() const noexcept override;
    Menu snapshot() const override;
    std::shared_ptr<void> watch(std::function<void()> changed) override;
    // Also told, with the node already unreachable, when the node goes away.
    std::shared_ptr<void> watch(std::function<void()> changed, std::function<void()> released);

    MenuNodeKind node_kind() const noexcept { return kind_; }
    bool holds_entries() const noexcept {
        return kind_ == MenuNodeKind::Menu || kind_ == MenuNodeKind::Submenu;
    }
    bool has_text() const noexcept { return kind_ != MenuNodeKind::Menu && kind_ != MenuNodeKind::Separator; }
    bool has_icon() const noexcept { return kind_ == MenuNodeKind::Icon || kind_ == MenuNodeKind::Submenu; }
    bool has_accelerator() const noexcept {
        return kind_ == MenuNodeKind::Text || kind_ == MenuNodeKind::Check || kind_ == MenuNodeKind::Icon;
    }

    const std::string& id() const noexcept { return id_; }
    const std::string& text() const noexcept { return text_; }
    bool enabled() const noexcept { return enabled_; }
    bool checked() const noexcept { return checked_; }
    const std::string& accelerator() const noexcept { return accelerator_; }
    const std::shared_ptr<const ImageResource>& icon() const noexcept { return icon_; }
    const std::vector<std::shared_ptr<MenuNode>>& entries() const noexcept { return entries_; }

    // Each setter checks its value (and that the kind has it) and tells the watchers.
    Result<void> set_id(std::string id);
    Result<void> set_text(std::string text);
    Result<void> set_enabled(bool enabled);
    Result<void> set_checked(bool checked);
    Result<void> set_accelerator(std::string_view accelerator);        // "" for none
    Result<void> set_icon(std::shared_ptr<const ImageResource> icon);  // null for none

    // Puts `entries` at `position` (at most the number of entries), all or
    // none: a menu is no entry, a submenu cannot hold itself (however deep),
    // and the limits on entries and depth hold.
    Result<void> insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& entries);
    // The entry at `position`, taken out; null past the end.
    Result<std::shared_ptr<MenuNode>> remove_at(std::size_t position);
    // Takes the first place of `entry` out; fails when it is not an entry here.
    Result<void> remove(const MenuNode& entry);
    // The first entry with identifier `id`, depth first through the submenus, or null.
    std::shared_ptr<MenuNode> find(std::string_view id) const;

    // The resource id this node was last handed to the page under; 0 for none.
    std::uint32_t rid = 0;

private:
    struct Watcher {
        std::function<void()> changed;
        std::function<void()> released;
    };

    void changed();
    Result<void> needs_text() const;
    std::size_t levels_above() const;
    std::size_t levels_below() const;
    bool reaches(const MenuNode* node) const;
    MenuItem render(std::size_t& shown, std::size_t& icon_bytes) const;

    MenuNodeKind kind_;
    std::shared_ptr<MenuBudget> budget_;
    std::string id_;
    std::string text_;
    bool enabled_ = true;
    bool checked_ = false;
    std::string accelerator_;
    std::shared_ptr<const ImageResource> icon_;
    std::vector<std::shared_ptr<MenuNode>> entries_;
    std::vector<MenuNode*> holders_;  // a holder once for each place of this node in it
    std::vector<std::weak_ptr<Watcher>> watchers_;
};

}  // namespace velquinor::platform
