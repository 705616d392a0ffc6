// The shell's side of the page bridge: receives a page's call, checks it
// against the permission table and runs it in its facility.
//
// A call arrives as the bridge world's message: {"call": <text the page sent>,
// "url": <the document's own address>}. The page's text is
// {"id", "key", "cmd", "args"}. The calling window and web view are the ones
// that carried the message, the origin is the document's: nothing the page
// says decides who is calling.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "permissions/table.hpp"
#include "platform/types.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

class AppHandle;

struct CommandCall {
    std::string_view command;  // the part after "|"
    const nlohmann::json& args;
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view document;  // the calling document's own token (one per page load)
};

// The command's result, or its failure (the text the page's promise rejects with).
using CommandOutcome = Result<nlohmann::json>;
// Runs `call` in a facility; nullopt when the facility has no such command.
using CommandHandler = std::function<std::optional<CommandOutcome>(AppHandle&, const CommandCall&)>;

class PageBridge {
public:
    PageBridge(AppHandle& app, const permissions::PermissionTable& table, std::string invocation_key);

    // Makes `facility`'s commands answerable ("plugin:" + facility + "|" + command).
    void add_commands(std::string facility, CommandHandler handler);

    // The answer text for the bridge world: {"id", "ok", "value"}, or "" when
    // the call is dropped (a wrong invocation key, a message that is not one).
    std::string handle(std::string_view message, std::string_view window_label,
                       std::string_view webview_label);

    const std::string& invocation_key() const noexcept { return key_; }

private:
    bool is_local_page(std::string_view url) const;
    CommandOutcome dispatch(std::string_view key, const nlohmann::json& args, std::string_view window_label,
                            std::string_view webview_label, std::string_view document);

    AppHandle& app_;
    const permissions::PermissionTable& table_;
    std::string key_;
    std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// 128 bits from the system's secure random source, as 32 hex digits.
Result<std::string> make_invocation_key();

// The scripts a top-level document of a window gets, in injection order: the
// bridge interface, the page API when `page_api` is on, `facility_scripts`,
// then the bridge world's relay.
std::vector<PageScript> page_scripts(std::string_view invocation_key, std::string_view window_label,
                                     std::string_view webview_label, bool page_api,
                                     const std::vector<PageScript>& facility_scripts);

}  // namespace velquinor::platform
