// The shell's side of the page bridge: receives a page's call, checks it
// against the permission table and runs it in its facility.
//
// A call arrives from the bridge world as a BridgeMessage: the page's frame
// {"id", "key", "document", "cmd"}, the document's own address and a way to
// read the arguments. The calling window and web view are the ones that
// carried the message, the origin is the document's: nothing the page says
// decides who is calling.
//
// Every page can send anything, so a call is judged before it costs much: the
// frame is small and shallow or the call is dropped; the key and the
// permission are checked before the arguments are read; arguments are parsed
// only within the size and depth limits below. The bridge world's relay keeps
// the same size limits and bounds the calls in flight per document.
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

    // Limits of what a call may carry; the relay applies the same ones.
    static constexpr std::size_t kMaxFrameBytes = 64 * 1024;
    static constexpr std::size_t kMaxArgsBytes = 16 * 1024 * 1024;
    // Deep enough for any menu a page builds, shallow enough for everything
    // that walks a value recursively.
    static constexpr int kMaxDepth = 128;

    // The answer text for the bridge world: {"id", "ok", "value"}, or "" when
    // the call is dropped (a wrong invocation key, a message that is not one).
    std::string handle(const BridgeMessage& message, std::string_view window_label,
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

// Whether JSON `text` nests arrays and objects at most `limit` deep. Only
// brackets outside strings count; whether the text is JSON at all is for the
// parser to say.
bool nesting_within(std::string_view text, int limit) noexcept;

// 128 bits from the system's secure random source, as 32 hex digits.
Result<std::string> make_invocation_key();

// The scripts a top-level document of a window gets, in injection order: the
// bridge interface, the page API when `page_api` is on, `facility_scripts`,
// then the bridge world's relay.
std::vector<PageScript> page_scripts(std::string_view invocation_key, std::string_view window_label,
                                     std::string_view webview_label, bool page_api,
                                     const std::vector<PageScript>& facility_scripts);

}  // namespace velquinor::platform
