/*
 * Turns a page's message into a command call and its result into an answer text. handle() parses
 * the outer message and the call inside it, compares the key, builds the caller and asks
 * admit_call(); an admitted call goes to dispatch(), which looks up the facility's handler in the
 * map that add_commands() fills. A call gets through only when the key page_scripts() wrote into
 * its document's script equals the one the PageBridge was built with. Malformed messages end in an
 * empty string, later failures in an answer with "ok" false.
 */
#include "platform/bridge.hpp"

#include <openssl/rand.h>

#include <array>

#include "permissions/check.hpp"
#include "platform/app.hpp"
#include "platform/page_scripts.hpp"

namespace velquinor::platform {

namespace {

// Far above any real call; a bigger message is not parsed at all.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// `value` holds the command's result or the failure text, and `ok` tells which. A command that
// returns nothing for id 7 gives {"id":7,"ok":true,"value":null}.
std::string answer_text(const nlohmann::json& id, bool ok, const nlohmann::json& value) {
    const nlohmann::json answer = {{"id", id}, {"ok", ok}, {"value", value}};
    // Invalid UTF-8 in a value (a file name, say) is replaced, never thrown on.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again without end. `from` must not be empty, since an empty text is found at each
    // position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

PageBridge::PageBridge(AppHandle& app, const permissions::PermissionTable& table, std::string invocation_key)
    : app_(app), table_(table), key_(std::move(invocation_key)) {}

void PageBridge::add_commands(std::string facility, CommandHandler handler) {
    // A second handler for the same facility takes the place of the first.
    handlers_[std::move(facility)] = std::move(handler);
}

bool PageBridge::is_local_page(std::string_view url) const {
    const auto& test = app_.context().is_local_page;
    // With no test set in the context, a page counts as remote.
    return test && test(url);
}

std::string PageBridge::handle(std::string_view message, std::string_view window_label,
                               std::string_view webview_label) {
    if (message.size() > kMaxMessageBytes) return {};
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the check below drops it.
    const nlohmann::json outer = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
    if (!outer.is_object() || !outer.contains("call") || !outer["call"].is_string() ||
        !outer.contains("url") || !outer["url"].is_string())
        return {};
    // The page's own text travels as a JSON string inside the message, so it needs a parse of its
    // own.
    const nlohmann::json call = nlohmann::json::parse(outer["call"].get_ref<const std::string&>(), nullptr,
                                                      /*allow_exceptions=*/false);
    // Without a whole-number id there is nothing to address an answer to, so the call is dropped
    // instead of refused.
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) return {};
    const nlohmann::json& id = call["id"];

    // A call without the launch's key is dropped: no dispatch, no answer.
    const auto key = call.find("key");
    if (key == call.end() || !key->is_string() || key->get_ref<const std::string&>() != key_) return {};

    // A name that is not text cannot name a command.
    const auto cmd = call.find("cmd");
    // The failure still quotes what was sent: a `cmd` of 5 is shown as 5, a missing one as
    // undefined.
    if (cmd == call.end() || !cmd->is_string()) {
        const std::string shown = cmd == call.end() ? "undefined" : cmd->dump();
        return answer_text(id, false, permissions::not_found_text(shown));
    }
    const std::string& name = cmd->get_ref<const std::string&>();

    const std::string& url = outer["url"].get_ref<const std::string&>();
    // The page's text supplies neither the labels nor the address, so a label written into the
    // call has no effect here.
    const permissions::Caller caller{
        .window_label = std::string(window_label),
        .webview_label = std::string(webview_label),
        .origin = is_local_page(url) ? permissions::Origin(permissions::LocalOrigin{})
                                     : permissions::Origin(permissions::RemoteOrigin{url}),
    };
    const permissions::Admission admission = permissions::admit_call(table_, name, caller);
    // `reject` points into `admission`, which has to stay alive until the answer is built.
    if (const auto* reject = std::get_if<permissions::Reject>(&admission))
        return answer_text(id, false, reject->text);

    static const nlohmann::json kNoArguments = nlohmann::json::object();
    const auto args = call.find("args");
    // Missing and null arguments both become an empty object. Both branches are const lvalues, so
    // the reference binds to the existing value without a copy; the static object outlives the
    // call.
    const nlohmann::json& arguments = args == call.end() || args->is_null() ? kNoArguments : *args;
    const auto document = call.find("document");
    const std::string document_token =
        document != call.end() && document->is_string() ? document->get<std::string>() : std::string();
    const CommandOutcome outcome = dispatch(name, arguments, window_label, webview_label, document_token);
    return outcome ? answer_text(id, true, *outcome) : answer_text(id, false, outcome.error().text);
}

// Splits the key at its first bar: "plugin:window|title" gives facility "window" and command
// "title". A key without a bar, an unknown facility and a handler's nullopt all end in the same
// not-found text.
CommandOutcome PageBridge::dispatch(std::string_view key, const nlohmann::json& args,
                                    std::string_view window_label, std::string_view webview_label,
                                    std::string_view document) {
    // Only "plugin:" keys get this far (the check answers the rest).
    const std::string_view rest = key.substr(permissions::kFacilityKeyPrefix.size());
    const auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
        if (auto handler = handlers_.find(rest.substr(0, bar)); handler != handlers_.end()) {
            const CommandCall call{rest.substr(bar + 1), args, window_label, webview_label, document};
            // A handler's own failure is a filled optional too, so it is returned here and keeps
            // its text.
            if (auto outcome = handler->second(app_, call)) return std::move(*outcome);
        }
    }
    return fail(permissions::not_found_text(key));
}

Result<std::string> make_invocation_key() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail("the system's random source gave no bridge key");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    // Each byte gives two digits, high half first: 0xA7 becomes "a7", so 16 bytes make 32 digits.
    for (unsigned char b : bytes) {
        key.push_back(kHex[b >> 4]);
        key.push_back(kHex[b & 0xF]);
    }
    return key;
}

std::vector<PageScript> page_scripts(std::string_view invocation_key, std::string_view window_label,
                                     std::string_view webview_label, bool page_api,
                                     const std::vector<PageScript>& facility_scripts) {
    std::string bridge(scripts::bridge);
    // dump() yields a quoted, escaped literal, so a quote or backslash in a label cannot end the
    // string early in the script.
    bridge = replace_all(std::move(bridge), "__VELQUINOR_KEY__", nlohmann::json(invocation_key).dump());
    bridge = replace_all(std::move(bridge), "__VELQUINOR_WINDOW__", nlohmann::json(window_label).dump());
    bridge = replace_all(std::move(bridge), "__VELQUINOR_WEBVIEW__", nlohmann::json(webview_label).dump());

    std::vector<PageScript> out;
    out.push_back({std::move(bridge), false});
    if (page_api) out.push_back({std::string(scripts::page_api), false});
    out.insert(out.end(), facility_scripts.begin(), facility_scripts.end());
    out.push_back({std::string(scripts::relay), true});
    return out;
}

}  // namespace velquinor::platform
