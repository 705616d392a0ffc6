/*
 * Keeps the menus that pages build as a graph of nodes, where one entry can sit in several places
 * at once. Nodes own their entries through `entries_`, and entries point back through raw
 * `holders_`, one pointer for each place, so both sides must change together. Changes to text,
 * state, icon or entries end in `changed()`, which climbs `holders_` to tell the watchers;
 * `snapshot()` then gives a fresh copy of what to show. Insertion refuses cycles, which the
 * recursive walks rely on to end. Node and icon totals live in a budget that nodes share.
 */
#include "pages/menu_resources.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

namespace velquinor::platform {

using namespace menu_limits;

namespace {

// The array's size is written out, so a new kind needs a larger count as well as a row. A kind
// without a row would be named "menu" and could not be found by name.
constexpr std::array<std::pair<MenuNodeKind, std::string_view>, 6> kKindNames = {{
    {MenuNodeKind::Menu, "menu"},
    {MenuNodeKind::Text, "text"},
    {MenuNodeKind::Check, "check"},
    {MenuNodeKind::Icon, "icon"},
    {MenuNodeKind::Submenu, "submenu"},
    {MenuNodeKind::Separator, "separator"},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: `std::tolower` is undefined for negative values, which
    // bytes from 0x80 up become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Bytes from 0x80 up pass, so UTF-8 text beyond ASCII is accepted, while a tab, a newline or DEL
// is not. Taking each byte as unsigned keeps those high bytes from comparing as negative, below
// 0x20.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Keys with names, by the name written in lower case.
const std::map<std::string, std::string, std::less<>>& named_keys() {
    // Built once, on the first call. Aliases share one value ("return" and "enter" both give
    // "Enter"). The plus key needs a name because "+" itself separates the parts of an
    // accelerator.
    static const std::map<std::string, std::string, std::less<>> keys = {
        {"enter", "Enter"},   {"return", "Enter"},        {"space", "Space"},
        {"tab", "Tab"},       {"backspace", "Backspace"}, {"delete", "Delete"},
        {"escape", "Escape"}, {"esc", "Escape"},          {"home", "Home"},
        {"end", "End"},       {"pageup", "PageUp"},       {"pagedown", "PageDown"},
        {"up", "Up"},         {"down", "Down"},           {"left", "Left"},
        {"right", "Right"},   {"insert", "Insert"},       {"plus", "Plus"},
        {"minus", "Minus"},
    };
    return keys;
}

constexpr std::string_view kPunctuation = ",./;'[]\\`=-";

}  // namespace

std::string_view kind_name(MenuNodeKind kind) noexcept {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "menu";
}

std::optional<MenuNodeKind> kind_from_name(std::string_view name) noexcept {
    for (const auto& [k, n] : kKindNames)
        if (n == name) return k;
    return std::nullopt;
}

// Splits at each "+", reads every part but the last as a modifier and the last as the key, then
// writes the modifiers back in fixed order. "shift+CmdOrCtrl+q" sets flags 2 and 0 and gives
// "Ctrl+Shift+Q", so two spellings of one combination compare equal.
Result<std::string> normalize_accelerator(std::string_view text) {
    const auto bad = [&](std::string_view why) {
        return fail("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
    };
    if (text.empty() || text.size() > 64) return bad("expected modifiers and a key joined by \"+\"");
    std::vector<std::string_view> parts;
    // Pushes at least one part, so `parts.back()` below is valid. Empty parts are kept and
    // rejected later: "Ctrl++" splits into "Ctrl", "" and "", and fails on the empty modifier.
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Ctrl, Alt, Shift, Super.
    std::array<bool, 4> mods{};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        int which = -1;
        if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" ||
            m == "cmdorcontrol" || m == "commandorctrl")
            which = 0;
        else if (m == "alt" || m == "option")
            which = 1;
        else if (m == "shift")
            which = 2;
        else if (m == "super" || m == "meta" || m == "cmd" || m == "command")
            which = 3;
        if (which < 0) return bad("unknown modifier `" + std::string(parts[i]) + "`");
        // Aliases count as the same modifier, so "Ctrl+Control+A" fails here too.
        if (mods[which]) return bad("a modifier is given twice");
        mods[which] = true;
    }
    const std::string_view key = parts.back();
    std::string name;
    // Single letters and digits come first, so "f" is the letter F and never reaches the function
    // key case below.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
        name = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
    } else if (key.size() == 1 && kPunctuation.find(key[0]) != std::string_view::npos) {
        name = std::string(key);
    } else if (const auto named = named_keys().find(lower(key)); named != named_keys().end()) {
        name = named->second;
    } else {
        const std::string k = lower(key);
        int number = 0;
        // At most two digits get through, so `std::stoi` cannot overflow. `number` stays 0 for
        // anything else, which the range check then refuses along with "F0" and "F25"; "f04"
        // becomes "F4".
        if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
            std::all_of(k.begin() + 1, k.end(), [](char c) { return c >= '0' && c <= '9'; }))
            number = std::stoi(k.substr(1));
        if (number < 1 || number > 24) return bad("unknown key `" + std::string(key) + "`");
        name = "F" + std::to_string(number);
    }
    static constexpr std::array<std::string_view, 4> kModifierNames = {"Ctrl", "Alt", "Shift", "Super"};
    std::string out;
    for (std::size_t i = 0; i < mods.size(); ++i)
        if (mods[i]) out += std::string(kModifierNames[i]) + "+";
    return out + name;
}

// The limit is checked here and not in the constructor, which only counts. Nodes should therefore
// be made through this function; constructing one directly would go past the limit unnoticed.
Result<std::shared_ptr<MenuNode>> MenuNode::make(MenuNodeKind kind, std::shared_ptr<MenuBudget> budget) {
    if (budget->nodes >= kMaxNodesPerWindow)
        return fail("too many menus and menu entries: a window may hold " +
                    std::to_string(kMaxNodesPerWindow));
    return std::make_shared<MenuNode>(kind, std::move(budget));
}

MenuNode::MenuNode(MenuNodeKind kind, std::shared_ptr<MenuBudget> budget)
    : kind_(kind), budget_(std::move(budget)) {
    // Uses the member, since the parameter has been moved from by now.
    ++budget_->nodes;
}

// Undoes what the node has registered elsewhere before its members go. Entries held by another
// menu outlive this one, so each must drop its raw pointers here or `changed()` would later follow
// a dangling holder. Erasing by value removes the pointers for all places at once.
MenuNode::~MenuNode() {
    for (const auto& entry : entries_) {
        auto& holders = entry->holders_;
        std::erase(holders, this);
    }
    if (icon_) budget_->icon_bytes -= icon_->image.rgba.size();
    --budget_->nodes;
    // The budget is already given back when the callbacks run. Locking the watchers first keeps
    // each alive through its call, even if an earlier callback drops its handle.
    std::vector<std::shared_ptr<Watcher>> live;
    for (const auto& w : watchers_)
        if (auto watcher = w.lock()) live.push_back(std::move(watcher));
    for (const auto& watcher : live)
        if (watcher->released) watcher->released();
}

std::string_view MenuNode::kind() const noexcept {
    if (kind_ == MenuNodeKind::Menu) return "menu";
    if (kind_ == MenuNodeKind::Submenu) return "submenu";
    return "menu item";
}

std::shared_ptr<void> MenuNode::watch(std::function<void()> changed) { return watch(std::move(changed), {}); }

// The returned handle is the only lasting owner of the watcher, as the node keeps just a weak
// pointer: dropping the handle ends the watch. Expired watchers are cleared out here, and passed
// over wherever the list is read.
std::shared_ptr<void> MenuNode::watch(std::function<void()> changed, std::function<void()> released) {
    std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
    auto watcher = std::make_shared<Watcher>(Watcher{std::move(changed), std::move(released)});
    watchers_.push_back(watcher);
    return watcher;
}

// Tells the watchers of this node and of every node that holds it, however
// deep, each once.
void MenuNode::changed() {
    // `reached` grows while it is walked, hence the index instead of an iterator. For an entry in
    // submenus A and B of one menu, it becomes entry, A, B, menu; `seen` keeps the menu from being
    // added a second time through B.
    std::vector<MenuNode*> reached = {this};
    std::set<MenuNode*> seen = {this};
    for (std::size_t i = 0; i < reached.size(); ++i)
        for (MenuNode* holder : reached[i]->holders_)
            if (seen.insert(holder).second) reached.push_back(holder);
    // Collected first: a watcher may change what is watched.
    std::vector<std::shared_ptr<Watcher>> live;
    for (MenuNode* node : reached)
        for (const auto& w : node->watchers_)
            if (auto watcher = w.lock()) live.push_back(std::move(watcher));
    for (const auto& watcher : live)
        if (watcher->changed) watcher->changed();
}

Result<void> MenuNode::needs_text() const {
    if (!has_text()) return fail("a " + std::string(kind_name(kind_)) + " has no text");
    return {};
}

// The limit counts bytes, not characters, and any kind of node may have an id. A refused value
// leaves the old id in place.
Result<void> MenuNode::set_id(std::string id) {
    if (id.empty() || id.size() > kMaxIdBytes || has_control_character(id))
        return fail("invalid argument `id`: expected 1 to " + std::to_string(kMaxIdBytes) +
                    " bytes of text without control characters");
    id_ = std::move(id);
    return {};
}

// Unlike an id, the text may be empty. The new value is stored before the watchers are told, so a
// snapshot taken from a callback already shows it.
Result<void> MenuNode::set_text(std::string text) {
    if (auto ok = needs_text(); !ok) return ok;
    if (text.size() > kMaxTextBytes || has_control_character(text))
        return fail("invalid argument `text`: expected at most " + std::to_string(kMaxTextBytes) +
                    " bytes of text without control characters");
    text_ = std::move(text);
    changed();
    return {};
}

Result<void> MenuNode::set_enabled(bool enabled) {
    if (auto ok = needs_text(); !ok) return ok;
    enabled_ = enabled;
    changed();
    return {};
}

Result<void> MenuNode::set_checked(bool checked) {
    if (kind_ != MenuNodeKind::Check)
        return fail("a " + std::string(kind_name(kind_)) + " cannot be checked");
    checked_ = checked;
    changed();
    return {};
}

Result<void> MenuNode::set_accelerator(std::string_view accelerator) {
    if (!has_accelerator()) return fail("a " + std::string(kind_name(kind_)) + " has no accelerator");
    // Stays empty for an empty argument, which clears the accelerator. Parsing into a local means
    // that a bad value leaves the old accelerator as it was.
    std::string normal;
    if (!accelerator.empty()) {
        auto parsed = normalize_accelerator(accelerator);
        if (!parsed) return Unexpected(parsed.error());
        normal = std::move(*parsed);
    }
    accelerator_ = std::move(normal);
    changed();
    return {};
}

Result<void> MenuNode::set_icon(std::shared_ptr<const ImageResource> icon) {
    if (!has_icon()) return fail("a " + std::string(kind_name(kind_)) + " has no icon");
    const std::size_t bytes = icon ? icon->image.rgba.size() : 0;
    if (icon && (icon->image.width > kMaxIconSide || icon->image.height > kMaxIconSide))
        return fail("a menu icon is at most " + std::to_string(kMaxIconSide) + "x" +
                    std::to_string(kMaxIconSide) + " pixels");
    // Takes the icon being replaced out of the total first, so a swap is not charged for both.
    // With the total at the limit of 67108864 bytes, replacing an icon of 262144 bytes by one of
    // equal size still passes. An image shared by two entries is charged to both.
    const std::size_t held = budget_->icon_bytes - (icon_ ? icon_->image.rgba.size() : 0);
    if (held + bytes > kMaxIconBytesPerWindow)
        return fail("too many icon bytes in menus: a window's menus may hold " +
                    std::to_string(kMaxIconBytesPerWindow));
    budget_->icon_bytes = held + bytes;
    icon_ = std::move(icon);
    changed();
    return {};
}

// How many submenus deep this node's entries lie, by the longest way up: 0 for a menu, 1 for a
// submenu that sits in a menu or nowhere, 2 for one inside that. The memo visits a shared submenu
// once instead of once for every path to it.
std::size_t MenuNode::levels_above() const {
    // Submenus only: a menu is the top.
    if (kind_ == MenuNodeKind::Menu) return 0;
    std::map<const MenuNode*, std::size_t> memo;
    std::function<std::size_t(const MenuNode*)> above = [&](const MenuNode* node) -> std::size_t {
        if (node->kind_ == MenuNodeKind::Menu) return 0;
        if (auto it = memo.find(node); it != memo.end()) return it->second;
        std::size_t most = 0;
        for (const MenuNode* holder : node->holders_) most = std::max(most, above(holder));
        return memo[node] = most + 1;
    };
    return above(this);
}

// The longest chain of submenus from this node down, itself included: an empty submenu gives 1, a
// plain entry 0.
std::size_t MenuNode::levels_below() const {
    std::map<const MenuNode*, std::size_t> memo;
    std::function<std::size_t(const MenuNode*)> below = [&](const MenuNode* node) -> std::size_t {
        if (node->kind_ != MenuNodeKind::Submenu) return 0;
        if (auto it = memo.find(node); it != memo.end()) return it->second;
        std::size_t most = 0;
        for (const auto& entry : node->entries_) most = std::max(most, below(entry.get()));
        return memo[node] = most + 1;
    };
    return below(this);
}

// Whether `node` is this one or is somewhere inside it.
bool MenuNode::reaches(const MenuNode* node) const {
    std::vector<const MenuNode*> open = {this};
    std::set<const MenuNode*> seen = {this};
    while (!open.empty()) {
        const MenuNode* at = open.back();
        open.pop_back();
        if (at == node) return true;
        for (const auto& entry : at->entries_)
            if (seen.insert(entry.get()).second) open.push_back(entry.get());
    }
    return false;
}

// All checks run before the first change, so a failure leaves the menu untouched. The same entry
// may be given twice or be here already; each place counts towards the limit.
Result<void> MenuNode::insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& entries) {
    if (!holds_entries()) return fail("a " + std::string(kind_name(kind_)) + " holds no entries");
    if (position > entries_.size())
        return fail("position " + std::to_string(position) + " is past the end of the menu (" +
                    std::to_string(entries_.size()) + " entries)");
    if (entries_.size() + entries.size() > kMaxEntriesPerMenu)
        return fail("too many entries: a menu holds at most " + std::to_string(kMaxEntriesPerMenu));
    const std::size_t above = levels_above();
    for (const auto& entry : entries) {
        if (entry->kind_ == MenuNodeKind::Menu) return fail("a menu cannot be an entry of another menu");
        // A cycle would make the recursive walks endless and keep its nodes alive forever through
        // their shared pointers.
        if (entry->reaches(this)) return fail("a submenu cannot hold itself");
        // With this submenu two levels down, `above` is 2: an entry with 6 levels of its own makes
        // 8 and fits, one with 7 makes 9 and is refused.
        if (above + entry->levels_below() > kMaxDepth)
            return fail("menus nest too deep: at most " + std::to_string(kMaxDepth) + " levels of submenus");
    }
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), entries.begin(), entries.end());
    // One pointer for each place, matching what `remove_at` takes out.
    for (const auto& entry : entries) entry->holders_.push_back(this);
    changed();
    return {};
}

// A position past the end succeeds with null; only a node that cannot hold entries is a failure.
Result<std::shared_ptr<MenuNode>> MenuNode::remove_at(std::size_t position) {
    if (!holds_entries()) return fail("a " + std::string(kind_name(kind_)) + " holds no entries");
    if (position >= entries_.size()) return std::shared_ptr<MenuNode>();
    auto entry = entries_[position];
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    auto& holders = entry->holders_;
    // Erases a single pointer, since the entry may have other places in this menu. The search
    // finds one as long as `holders_` mirrors `entries_`. The local `entry` keeps the node alive
    // while the watchers run.
    holders.erase(std::ranges::find(holders, this));
    changed();
    return entry;
}

// Compares by address, not by id. If this menu held the last share of the entry, the entry is
// destroyed on return and the caller's reference dangles.
Result<void> MenuNode::remove(const MenuNode& entry) {
    if (!holds_entries()) return fail("a " + std::string(kind_name(kind_)) + " holds no entries");
    const auto it = std::ranges::find_if(entries_, [&](const auto& e) { return e.get() == &entry; });
    if (it == entries_.end()) return fail("the entry is not in this menu");
    auto removed = remove_at(static_cast<std::size_t>(it - entries_.begin()));
    if (!removed) return Unexpected(removed.error());
    return {};
}

// Checks an entry, then everything inside it, before its next sibling. The starting node's own id
// is not compared. A submenu met again is skipped, as its first search found nothing.
std::shared_ptr<MenuNode> MenuNode::find(std::string_view id) const {
    std::set<const MenuNode*> seen;
    std::function<std::shared_ptr<MenuNode>(const MenuNode&)> search =
        [&](const MenuNode& node) -> std::shared_ptr<MenuNode> {
        if (!seen.insert(&node).second) return nullptr;
        for (const auto& entry : node.entries_) {
            if (entry->id_ == id) return entry;
            if (auto found = search(*entry)) return found;
        }
        return nullptr;
    };
    return search(*this);
}

// Renders this node as if it were an entry and keeps only the items inside. Both counters start at
// zero for each snapshot and are shared by the whole recursion.
Menu MenuNode::snapshot() const {
    std::size_t shown = 0;
    std::size_t icon_bytes = 0;
    return Menu{render(shown, icon_bytes).items};
}

// This node as a menu entry, its submenu's entries included, while the limits
// on what a menu shows last.
MenuItem MenuNode::render(std::size_t& shown, std::size_t& icon_bytes) const {
    MenuItem item;
    item.id = id_;
    item.label = text_;
    item.enabled = enabled_;
    item.checked = checked_;
    item.accelerator = accelerator_;
    switch (kind_) {
        case MenuNodeKind::Check:
            item.kind = MenuItem::Kind::Check;
            break;
        case MenuNodeKind::Separator:
            item.kind = MenuItem::Kind::Separator;
            break;
        case MenuNodeKind::Menu:
        case MenuNodeKind::Submenu:
            item.kind = MenuItem::Kind::Submenu;
            break;
        // Icon entries come here as well; their picture travels in `item.icon`.
        default:
            item.kind = MenuItem::Kind::Text;
    }
    // An icon that would pass the limit is left out, but its entry is still shown.
    if (icon_ && icon_bytes + icon_->image.rgba.size() <= kMaxShownIconBytes) {
        icon_bytes += icon_->image.rgba.size();
        item.icon = icon_->image;
    }
    for (const auto& entry : entries_) {
        // Counts places, not nodes: a submenu with 3 entries placed twice adds 2 + 6 = 8. Shared
        // submenus can multiply far beyond the number of nodes, and this bounds the copy. The
        // count is shared, so once it is full the enclosing loops stop too.
        if (shown >= kMaxShownEntries) break;
        ++shown;
        item.items.push_back(entry->render(shown, icon_bytes));
    }
    return item;
}

}  // namespace velquinor::platform
