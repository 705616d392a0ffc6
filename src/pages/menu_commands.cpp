// The menu facility's page commands: menus and their entries as resources of
// the calling window, built, changed and asked about by the page, shown as a
// pop-up at the cursor or as the window's menu bar. A chosen entry reaches the
// window's pages as the shell's menu event, {"id": the entry's identifier}.
#include <map>

#include "pages/command_args.hpp"
#include "pages/core_commands.hpp"
#include "pages/events.hpp"
#include "pages/menu_resources.hpp"
#include "pages/resources.hpp"
#include "platform/app.hpp"
#include "platform/handler_guard.hpp"
#include "platform/log.hpp"

namespace velquinor::platform {

namespace {

using Node = std::shared_ptr<MenuNode>;

// What each kind of node may be made with, beyond `kind`, `id` and `items`.
struct KindOptions {
    // options_of fills these by position, so their order must match its lists.
    bool text, enabled, checked, accelerator, icon, items;
};

KindOptions options_of(MenuNodeKind kind) {
    switch (kind) {
        case MenuNodeKind::Menu:
            return {false, false, false, false, false, true};
        case MenuNodeKind::Text:
            return {true, true, false, true, false, false};
        case MenuNodeKind::Check:
            return {true, true, true, true, false, false};
        case MenuNodeKind::Icon:
            return {true, true, false, true, true, false};
        case MenuNodeKind::Submenu:
            return {true, true, false, false, true, true};
        case MenuNodeKind::Separator:
            return {false, false, false, false, false, false};
    }
    // Reached for a value outside the enumeration, which is then allowed no options.
    return {};
}

// Takes JSON booleans alone: 0, 1 and "true" are refused.
Result<bool> flag(const nlohmann::json& args, std::string_view name) {
    const auto* v = args::find(args, name);
    if (!v || !v->is_boolean()) return args::invalid(name, "true or false");
    return v->get<bool>();
}

// The entries of a create_default menu bar: what a desktop program's Edit menu
// offers, carried out in the window's page by the shell itself.
struct DefaultEntry {
    // Empty for a separator. Otherwise the part after `velquinor:` is the editing command that
    // chosen_in runs.
    std::string_view id;
    std::string_view text;
    std::string_view accelerator;
};
constexpr DefaultEntry kEditEntries[] = {
    {"velquinor:undo", "Geri al", "Ctrl+Z"},
    {"velquinor:redo", "Yinele", "Ctrl+Shift+Z"},
    {"", "", ""},
    {"velquinor:cut", "Kes", "Ctrl+X"},
    {"velquinor:copy", "Kopyala", "Ctrl+C"},
    {"velquinor:paste", "Yapıştır", "Ctrl+V"},
    {"velquinor:select_all", "Tümünü seç", "Ctrl+A"},
};

// Runs the menu commands on one lasting state: a budget per window for the nodes made there, and a
// record of the menu each window shows as its bar. Arguments carry resource ids, which node_arg
// turns into nodes; answers turn nodes back into ids through rid_of. Pop-ups and bars are given a
// snapshot and a handler from chosen_in, and a bar is also watched so that refresh_bar can show it
// again after a change. Those callbacks hold `this`, so the object has to outlive them.
class MenuCommands {
public:
    MenuCommands(EventHub& events, ResourceTable& resources) : events_(events), resources_(resources) {}

    std::optional<CommandOutcome> run(AppHandle& app, const CommandCall& call) {
        // Kept for the callbacks, which run outside a command and are not passed the application.
        app_ = &app;
        resources_.forget_other_documents(call);
        const std::string_view c = call.command;
        // Known names that cannot be carried out here, so they answer with an error and not with
        // the empty optional that marks an unknown command.
        if (c == "set_as_help_menu_for_nsapp" || c == "set_as_windows_menu_for_nsapp")
            return fail("not supported on this platform");
        if (c == "new") return make(call);
        if (c == "create_default") return create_default(call);
        if (c == "append" || c == "prepend" || c == "insert") return insert(call);
        if (c == "remove") return remove(call);
        if (c == "remove_at") return remove_at(call);
        if (c == "items") return items(call);
        if (c == "get") return get(call);
        if (c == "popup") return popup(call);
        if (c == "set_as_app_menu" || c == "set_as_window_menu") return set_menu_bar(call);
        if (c == "text" || c == "is_enabled" || c == "is_checked") return query(call);
        if (c == "set_text" || c == "set_enabled" || c == "set_checked" || c == "set_accelerator" ||
            c == "set_icon")
            return change(call);
        return std::nullopt;
    }

private:
    // A menu bar shown in a window, following its menu.
    struct Bar {
        // Weak, so that being shown does not keep a menu alive after its other owners let go.
        std::weak_ptr<MenuNode> menu;
        // Holds the registration made by watch; replacing or erasing the bar lets go of it.
        std::shared_ptr<void> watch;
    };

    // Nodes made for one window share a single budget, created at the first request, so its limits
    // span separate menus and not one menu at a time.
    std::shared_ptr<MenuBudget> budget(std::string_view window_label) {
        auto it = budgets_.find(window_label);
        if (it == budgets_.end())
            it = budgets_.emplace(std::string(window_label), std::make_shared<MenuBudget>()).first;
        return it->second;
    }

    Result<Node> node_arg(const CommandCall& call, std::string_view name) {
        auto rid = args::id(call.args, name);
        if (!rid) return Unexpected(rid.error());
        auto found = resources_.get(call, *rid);
        if (!found) return Unexpected(found.error());
        // The table holds resources of several kinds, so an id may well name an image. The cast
        // then gives null, and the error says what the id really is.
        auto node = std::dynamic_pointer_cast<MenuNode>(*found);
        if (!node)
            return fail("resource " + std::to_string(*rid) + " is " + a_kind((*found)->kind()) +
                        ", not a menu or menu entry");
        return node;
    }

    Result<Node> holder_arg(const CommandCall& call) {
        auto node = node_arg(call, "rid");
        // An error from node_arg skips this test and is returned as it is. Reading `rid` again in
        // the message cannot fail, because node_arg has just read the same argument.
        if (node && !(*node)->holds_entries())
            return fail("resource " + std::to_string(*args::id(call.args, "rid")) +
                        " is a menu item, not a menu or submenu");
        return node;
    }

    // Nodes come back in the order given, and one bad id fails the whole list. Callers resolve the
    // list before they touch a menu, so such a failure leaves the menu as it was.
    Result<std::vector<Node>> entries_arg(const CommandCall& call) {
        const auto* list = args::find(call.args, "items");
        const auto ids = [] {
            return args::invalid(
                "items",
                "an array of at most " + std::to_string(menu_limits::kMaxEntriesPerMenu) + " menu entry ids");
        };
        if (!list || !list->is_array() || list->size() > menu_limits::kMaxEntriesPerMenu) return ids();
        std::vector<Node> out;
        for (const auto& rid : *list) {
            // Refuses negative and fractional numbers, and those above 4294967295, before the
            // lookup.
            if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > UINT32_MAX) return ids();
            // Each id is wrapped as the `item` argument of a small call of its own, so it passes
            // the same window and kind checks as a single entry does.
            const nlohmann::json one = {{"item", rid}};
            const CommandCall each{call.command, one, call.window_label, call.webview_label, call.document};
            auto node = node_arg(each, "item");
            if (!node) return Unexpected(node.error());
            out.push_back(std::move(*node));
        }
        return out;
    }

    // The node's resource id for the caller, handed out anew if its old one is closed.
    Result<ResourceTable::Id> rid_of(const CommandCall& call, const Node& node) {
        // Zero means no id was handed out yet. A remembered id counts only if it still leads to
        // this very node, as the pointer comparison checks, since it may have been closed. Entries
        // of a default menu start at zero and get an id the first time they are described.
        if (node->rid != 0)
            if (auto held = resources_.get(call, node->rid); held && held->get() == node.get())
                return node->rid;
        auto id = resources_.add(call, node);
        if (!id) return Unexpected(id.error());
        node->rid = *id;
        return *id;
    }

    // Describing can add the node to the resource table, so even a command that just reads may
    // fail here. The keys depend on the kind: a separator has neither `text` nor `enabled`, and an
    // accelerator that is not set is given as null.
    Result<nlohmann::json> describe(const CommandCall& call, const Node& node) {
        auto rid = rid_of(call, node);
        if (!rid) return Unexpected(rid.error());
        nlohmann::json out = {{"rid", *rid}, {"kind", kind_name(node->node_kind())}, {"id", node->id()}};
        if (node->has_text()) {
            out["text"] = node->text();
            out["enabled"] = node->enabled();
        }
        if (node->node_kind() == MenuNodeKind::Check) out["checked"] = node->checked();
        if (node->has_accelerator())
            out["accelerator"] =
                node->accelerator().empty() ? nlohmann::json() : nlohmann::json(node->accelerator());
        return out;
    }

    // Builds the node completely before it enters the resource table. An error on the way returns
    // early, and the page never receives an id for a half-made node.
    CommandOutcome make(const CommandCall& call) {
        auto kind_text = args::text(call.args, "kind");
        const auto kind = kind_text ? kind_from_name(*kind_text) : std::nullopt;
        if (!kind) return args::invalid("kind", "one of menu, text, check, icon, submenu, separator");
        // Options that the kind lacks are refused by name and not ignored: a separator given
        // `text` fails with "a separator has no `text`". This runs before the node is made, so a
        // misplaced option draws nothing from the window's budget.
        const KindOptions allowed = options_of(*kind);
        for (const auto& [name, ok] :
             {std::pair{"text", allowed.text}, std::pair{"enabled", allowed.enabled},
              std::pair{"checked", allowed.checked}, std::pair{"accelerator", allowed.accelerator},
              std::pair{"icon", allowed.icon}, std::pair{"items", allowed.items}})
            if (!ok && args::find(call.args, name))
                return fail("a " + *kind_text + " has no `" + std::string(name) + "`");

        auto made = MenuNode::make(*kind, budget(call.window_label));
        if (!made) return Unexpected(made.error());
        const Node node = std::move(*made);
        if (args::find(call.args, "id")) {
            auto id = args::text(call.args, "id");
            if (!id) return Unexpected(id.error());
            if (auto set = node->set_id(std::move(*id)); !set) return Unexpected(set.error());
        }
        if (args::find(call.args, "text")) {
            auto text = args::text(call.args, "text");
            if (!text) return Unexpected(text.error());
            if (auto set = node->set_text(std::move(*text)); !set) return Unexpected(set.error());
        }
        // The setter's result can be dropped here and for `checked`, because a kind without the
        // option was refused above.
        if (args::find(call.args, "enabled")) {
            auto enabled = flag(call.args, "enabled");
            if (!enabled) return Unexpected(enabled.error());
            (void)node->set_enabled(*enabled);
        }
        if (args::find(call.args, "checked")) {
            auto checked = flag(call.args, "checked");
            if (!checked) return Unexpected(checked.error());
            (void)node->set_checked(*checked);
        }
        if (args::find(call.args, "accelerator")) {
            auto accelerator = args::text(call.args, "accelerator");
            if (!accelerator) return Unexpected(accelerator.error());
            if (auto set = node->set_accelerator(*accelerator); !set) return Unexpected(set.error());
        }
        if (args::find(call.args, "icon")) {
            auto icon = icon_arg(call);
            if (!icon) return Unexpected(icon.error());
            if (auto set = node->set_icon(std::move(*icon)); !set) return Unexpected(set.error());
        }
        if (args::find(call.args, "items")) {
            auto entries = entries_arg(call);
            if (!entries) return Unexpected(entries.error());
            // The node is new and has no entries, so position 0 keeps the order of the list.
            if (auto put = node->insert(0, *entries); !put) return Unexpected(put.error());
        }
        // From here the table shares ownership. The id is also noted on the node, so that rid_of
        // gives the same one for as long as it stays open.
        auto rid = resources_.add(call, node);
        if (!rid) return Unexpected(rid.error());
        node->rid = *rid;
        // Without an identifier of its own an entry goes by its resource id.
        if (node->id().empty()) (void)node->set_id(std::to_string(*rid));
        return nlohmann::json(*rid);
    }

    Result<std::shared_ptr<const ImageResource>> icon_arg(const CommandCall& call) {
        // An empty pointer is a success that stands for no icon, unlike an error, and change
        // passes it on to set_icon.
        if (!args::find(call.args, "icon")) return std::shared_ptr<const ImageResource>();
        auto rid = args::id(call.args, "icon");
        if (!rid) return args::invalid("icon", "an image's resource id or null");
        auto image = resources_.get_as<ImageResource>(call, *rid, "image");
        if (!image) return Unexpected(image.error());
        return std::shared_ptr<const ImageResource>(std::move(*image));
    }

    // Builds a menu with one submenu that holds the editing entries. Just the outer menu gets a
    // resource id here; the submenu and its entries are kept by their parents and get ids when a
    // page asks for them through `items` or `get`.
    CommandOutcome create_default(const CommandCall& call) {
        const auto window_budget = budget(call.window_label);
        auto menu = MenuNode::make(MenuNodeKind::Menu, window_budget);
        auto edit = MenuNode::make(MenuNodeKind::Submenu, window_budget);
        if (!menu) return Unexpected(menu.error());
        if (!edit) return Unexpected(edit.error());
        (void)(*edit)->set_id("velquinor:edit");
        (void)(*edit)->set_text("Düzen");
        std::vector<Node> entries;
        for (const DefaultEntry& e : kEditEntries) {
            // A row without an identifier becomes the separator, which takes neither text nor
            // accelerator.
            auto entry =
                MenuNode::make(e.id.empty() ? MenuNodeKind::Separator : MenuNodeKind::Text, window_budget);
            if (!entry) return Unexpected(entry.error());
            if (!e.id.empty()) {
                (void)(*entry)->set_id(std::string(e.id));
                (void)(*entry)->set_text(std::string(e.text));
                (void)(*entry)->set_accelerator(e.accelerator);
            } else {
                (void)(*entry)->set_id("velquinor:separator");
            }
            entries.push_back(std::move(*entry));
        }
        // Entries go into the submenu first and the submenu into the menu after that, so the tree
        // is whole before the page can reach it.
        if (auto put = (*edit)->insert(0, entries); !put) return Unexpected(put.error());
        if (auto put = (*menu)->insert(0, {*edit}); !put) return Unexpected(put.error());
        auto rid = resources_.add(call, *menu);
        if (!rid) return Unexpected(rid.error());
        (*menu)->rid = *rid;
        (void)(*menu)->set_id(std::to_string(*rid));
        return nlohmann::json(*rid);
    }

    CommandOutcome insert(const CommandCall& call) {
        auto menu = holder_arg(call);
        if (!menu) return Unexpected(menu.error());
        auto entries = entries_arg(call);
        if (!entries) return Unexpected(entries.error());
        // Zero serves `prepend` as it stands. In a menu of three entries `append` uses 3, and
        // `insert` takes the page's own `position`, whose upper bound is left to the node's
        // insert.
        std::size_t position = 0;
        if (call.command == "append") position = (*menu)->entries().size();
        if (call.command == "insert") {
            auto at = args::id(call.args, "position");
            if (!at) return Unexpected(at.error());
            position = *at;
        }
        if (auto put = (*menu)->insert(position, *entries); !put) return Unexpected(put.error());
        return nlohmann::json();
    }

    CommandOutcome remove(const CommandCall& call) {
        auto menu = holder_arg(call);
        if (!menu) return Unexpected(menu.error());
        auto entry = node_arg(call, "item");
        if (!entry) return Unexpected(entry.error());
        // Takes the entry out of this menu without closing its resource id, so the page can still
        // use the entry.
        if (auto removed = (*menu)->remove(**entry); !removed) return Unexpected(removed.error());
        return nlohmann::json();
    }

    CommandOutcome remove_at(const CommandCall& call) {
        auto menu = holder_arg(call);
        if (!menu) return Unexpected(menu.error());
        auto at = args::id(call.args, "position");
        if (!at) return Unexpected(at.error());
        auto removed = (*menu)->remove_at(*at);
        if (!removed) return Unexpected(removed.error());
        // An empty pointer means that nothing was removed, and the page gets null. Otherwise the
        // entry is described, which gives it an id if it had none, so the page can put it back
        // elsewhere.
        if (!*removed) return nlohmann::json();
        return describe(call, *removed);
    }

    // Lists the entries directly in this menu, in order. Those without an open id receive one on
    // the way, and if that fails for one of them the whole answer is an error.
    CommandOutcome items(const CommandCall& call) {
        auto menu = holder_arg(call);
        if (!menu) return Unexpected(menu.error());
        nlohmann::json out = nlohmann::json::array();
        for (const Node& entry : (*menu)->entries()) {
            auto described = describe(call, entry);
            if (!described) return Unexpected(described.error());
            out.push_back(std::move(*described));
        }
        return out;
    }

    CommandOutcome get(const CommandCall& call) {
        auto menu = holder_arg(call);
        if (!menu) return Unexpected(menu.error());
        auto id = args::text(call.args, "id");
        if (!id) return Unexpected(id.error());
        const Node found = (*menu)->find(*id);
        // Finding nothing is an answer, null, and not an error.
        if (!found) return nlohmann::json();
        return describe(call, found);
    }

    CommandOutcome query(const CommandCall& call) {
        auto node = node_arg(call, "rid");
        if (!node) return Unexpected(node.error());
        const MenuNode& n = **node;
        const std::string kind(kind_name(n.node_kind()));
        if (call.command == "is_checked") {
            if (n.node_kind() != MenuNodeKind::Check) return fail("a " + kind + " cannot be checked");
            return nlohmann::json(n.checked());
        }
        // Nodes with text are the ones that can be enabled, as in describe, so this one test
        // serves both `text` and `is_enabled`.
        if (!n.has_text()) return fail("a " + kind + " has no text");
        return call.command == "text" ? nlohmann::json(n.text()) : nlohmann::json(n.enabled());
    }

    CommandOutcome change(const CommandCall& call) {
        auto node = node_arg(call, "rid");
        if (!node) return Unexpected(node.error());
        MenuNode& n = **node;
        // The branches below differ in how they read their argument, and they leave the setter's
        // verdict here for one common check. Whether the kind supports the change is left to the
        // setter.
        Result<void> done;
        if (call.command == "set_text") {
            auto text = args::text(call.args, "text");
            if (!text) return Unexpected(text.error());
            done = n.set_text(std::move(*text));
        } else if (call.command == "set_enabled" || call.command == "set_checked") {
            const bool enabled = call.command == "set_enabled";
            auto value = flag(call.args, enabled ? "enabled" : "checked");
            if (!value) return Unexpected(value.error());
            done = enabled ? n.set_enabled(*value) : n.set_checked(*value);
        } else if (call.command == "set_accelerator") {
            auto accelerator = args::optional_text(call.args, "accelerator");
            if (!accelerator) return Unexpected(accelerator.error());
            // A missing value becomes the empty text, which describe reports as null.
            done = n.set_accelerator(accelerator->value_or(""));
        } else {
            auto icon = icon_arg(call);
            if (!icon) return Unexpected(icon.error());
            done = n.set_icon(std::move(*icon));
        }
        if (!done) return Unexpected(done.error());
        return nlohmann::json();
    }

    // What a chosen entry of `menu` does: the page hears of it, the default
    // menu's editing entries are carried out in the window's page, and a
    // check entry turns over (last: the change may replace the menu bar, and
    // with it this very handler).
    std::function<void(const std::string&)> chosen_in(std::string window_label, const Node& menu) {
        return [this, window_label = std::move(window_label),
                weak = std::weak_ptr<MenuNode>(menu)](const std::string& chosen_id) {
            // The inner function carries its own copies of what it needs. Turning a check entry
            // over can replace the bar and destroy the outer handler with its captures, and these
            // copies outlast that. Locking the menu here also keeps it alive until the work is
            // done.
            call_handler([&, self = this, label = window_label, shown = weak.lock(), id = chosen_id] {
                self->events_.emit(shell_events::kMenuChosen, {{"id", id}}, label);
                // The prefix is ten characters long, so `velquinor:copy` runs `copy`. The window
                // is looked up by label at this moment because it may have closed since the menu
                // was shown. A failed command is logged and does not stop the steps after it.
                if (id.starts_with("velquinor:") && self->app_)
                    if (Window* window = self->app_->window(label))
                        if (auto done = window->run_editing_command(id.substr(10)); !done)
                            logf(Level::Debug, target::window, "menu entry {}: {}", id, done.error().text);
                // If the menu is gone the page has still heard of the choice, and there is nothing
                // left to turn over.
                if (shown)
                    if (const Node entry = shown->find(id);
                        entry && entry->node_kind() == MenuNodeKind::Check)
                        (void)entry->set_checked(!entry->checked());
            });
        };
    }

    CommandOutcome popup(const CommandCall& call) {
        auto menu = holder_arg(call);
        if (!menu) return Unexpected(menu.error());
        Window* window = app_->window(call.window_label);
        if (!window) return fail("window not found");
        if (auto shown =
                window->popup_menu((*menu)->snapshot(), chosen_in(std::string(call.window_label), *menu));
            !shown)
            return Unexpected(shown.error());
        return nlohmann::json();
    }

    // {rid} shows that menu as the window's menu bar; {rid: null} takes the bar away.
    CommandOutcome set_menu_bar(const CommandCall& call) {
        Window* window = app_->window(call.window_label);
        if (!window) return fail("window not found");
        const std::string label(call.window_label);
        // Looks at the arguments directly to tell a missing `rid`, which is an error, from a null
        // one, which removes the bar. It also guards the lookup below, since reading an absent key
        // from a constant JSON object is undefined.
        if (!call.args.is_object() || !call.args.contains("rid"))
            return args::invalid("rid", "a menu's resource id or null");
        if (call.args["rid"].is_null()) {
            // The record goes first and its watch with it, so later changes to the menu find no
            // bar to bring back.
            bars_.erase(label);
            if (auto cleared = window->set_menu_bar(std::nullopt, {}); !cleared)
                return Unexpected(cleared.error());
            return nlohmann::json();
        }
        auto menu = holder_arg(call);
        if (!menu) return Unexpected(menu.error());
        // If the window refuses the new bar, the method returns with the earlier record and its
        // watch still in place.
        if (auto shown = window->set_menu_bar((*menu)->snapshot(), chosen_in(label, *menu)); !shown)
            return Unexpected(shown.error());
        // The bar follows the menu while it lasts, and goes with it.
        Bar bar{*menu, nullptr};
        // Both callbacks lead to refresh_bar, which finds out for itself whether the menu still
        // exists. They capture the label and not the bar, because the bar is moved into the map
        // just below.
        bar.watch =
            (*menu)->watch([this, label] { refresh_bar(label); }, [this, label] { refresh_bar(label); });
        // Overwrites an earlier bar of the same window, and so releases the watch on the menu it
        // showed.
        bars_[label] = std::move(bar);
        return nlohmann::json();
    }

    void refresh_bar(const std::string& label) {
        call_handler([&] {
            // Looked up afresh by label, so a callback that arrives after the bar was taken away
            // does nothing.
            const auto it = bars_.find(label);
            if (it == bars_.end() || !app_) return;
            Window* window = app_->window(label);
            const Node menu = it->second.menu.lock();
            // Either the window has closed or the menu's last owner has let go. The record is
            // dropped in both cases, and the bar is cleared if there is still a window to clear it
            // from.
            if (!window || !menu) {
                // Released later: this may run inside the watch being released.
                auto gone = std::move(it->second.watch);
                bars_.erase(it);
                if (window) (void)window->set_menu_bar(std::nullopt, {});
                return;
            }
            // The window gets a new snapshot and a new handler, in place of the ones it had. A
            // failure is logged and the record stays, so the next change to the menu tries again.
            if (auto shown = window->set_menu_bar(menu->snapshot(), chosen_in(label, menu)); !shown)
                logf(Level::Debug, target::window, "the menu bar was not updated: {}", shown.error().text);
        });
    }

    // Borrowed, like the resource table below, so both must outlive this object.
    EventHub& events_;
    ResourceTable& resources_;
    // Null until the first command and set again by each one; the callbacks test it before use.
    AppHandle* app_ = nullptr;
    std::map<std::string, std::shared_ptr<MenuBudget>, std::less<>> budgets_;
    // Keyed by window label, so a window has at most one bar on record.
    std::map<std::string, Bar, std::less<>> bars_;
};

}  // namespace

CommandHandler make_menu_commands(EventHub& events, ResourceTable& resources) {
    // Copies of the returned handler share this one state. It has to last from call to call,
    // because the budgets, the bars and the callbacks that hold `this` depend on it.
    auto state = std::make_shared<MenuCommands>(events, resources);
    return [state](AppHandle& app, const CommandCall& call) { return state->run(app, call); };
}

}  // namespace velquinor::platform
