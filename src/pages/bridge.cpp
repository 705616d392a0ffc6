/*
 * Turns a page's raw message into an answer text. handle parses the frame, compares the key, asks
 * the permission table and only then reads the arguments; dispatch picks the handler that
 * add_commands stored for the facility, and answer_text wraps the outcome with the call's id. The
 * key that handle compares has to be the same string that page_scripts writes into the injected
 * bridge script, or the page's calls are dropped without an answer. A facility must be registered
 * before a page calls it, since an unknown one gets the not-found text.
 */
#include "pages/bridge.hpp"

#include <array>

#include <fmt/format.h>

#include "pages/page_scripts.hpp"
#include "permissions/check.hpp"
#include "platform/app.hpp"
#include "platform/system.hpp"

namespace velquinor::platform {

namespace {

std::string answer_text(const nlohmann::json& id, bool ok, const nlohmann::json& value) {
    const nlohmann::json answer = {{"id", id}, {"ok", ok}, {"value", value}};
    // Invalid UTF-8 in a value (a file name, say) is replaced, never thrown on.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: an empty one matches at each position and the loop
    // would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An admitted call's arguments: an object (missing or null is an empty one),
// parsed only within the size and depth limits.
Result<nlohmann::json> read_arguments(const BridgeMessage& message) {
    const std::optional<std::string> text = message.read_args ? message.read_args() : std::nullopt;
    if (!text || text->empty()) return nlohmann::json::object();
    if (text->size() > PageBridge::kMaxArgsBytes)
        return fail(fmt::format("call refused: its arguments are larger than {} MiB",
                                PageBridge::kMaxArgsBytes / (1024 * 1024)));
    // Measured on the raw text, so that the parser does not build a deeply nested value first.
    if (!nesting_within(*text, PageBridge::kMaxDepth))
        return fail(
            fmt::format("call refused: its arguments are nested more than {} deep", PageBridge::kMaxDepth));
    // With exceptions off, a syntax error comes back as a discarded value instead of being thrown.
    nlohmann::json args = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return fail("call refused: its arguments are not JSON");
    // Only null is turned into an object here. An array or a number is returned as it is, so code
    // that reads the arguments must test the type, as args::find does.
    if (args.is_null()) return nlohmann::json::object();
    return args;
}

}  // namespace

// One pass with a counter and no recursion, so deep text costs no stack. With a limit of 2,
// `[[1]]` passes and `[[[1]]]` is refused at its third bracket.
bool nesting_within(std::string_view text, int limit) noexcept {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            // May go below zero on text such as `][`, which is not JSON and is left for the parser
            // to reject.
            --depth;
        }
    }
    return true;
}

// The app and the table are held by reference and must outlive the bridge; the key is its own
// copy.
PageBridge::PageBridge(AppHandle& app, const permissions::PermissionTable& table, std::string invocation_key)
    : app_(app), table_(table), key_(std::move(invocation_key)) {}

// Adding a facility a second time replaces its earlier handler.
void PageBridge::add_commands(std::string facility, CommandHandler handler) {
    handlers_[std::move(facility)] = std::move(handler);
}

// Without a test in the context the answer is false, and handle then treats the caller as remote.
bool PageBridge::is_local_page(std::string_view url) const {
    const auto& test = app_.context().is_local_page;
    return test && test(url);
}

std::string PageBridge::handle(const BridgeMessage& message, std::string_view window_label,
                               std::string_view webview_label) {
    // 1. The frame: small and shallow, or the call is dropped unread.
    if (message.frame.size() > kMaxFrameBytes || !nesting_within(message.frame, kMaxDepth)) return {};
    const nlohmann::json call = nlohmann::json::parse(message.frame, nullptr, /*allow_exceptions=*/false);
    // Until an integer id is known there is nothing to address an answer to, so the result is an
    // empty string. `contains` has to come first, because reading a missing key of a const JSON
    // object is undefined.
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) return {};
    const nlohmann::json& id = call["id"];

    // 2. A call without the launch's key is dropped: no dispatch, no answer.
    const auto key = call.find("key");
    // The type is tested before get_ref, which throws on a value that is not a string.
    if (key == call.end() || !key->is_string() || key->get_ref<const std::string&>() != key_) return {};

    // 3. A name that is not text cannot name a command.
    const auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        // A missing name is shown as undefined and any other type as its JSON text, so `"cmd": 5`
        // is answered as not found under the name 5.
        const std::string shown = cmd == call.end()
                                      ? "undefined"
                                      : cmd->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return answer_text(id, false, permissions::not_found_text(shown));
    }
    const std::string& name = cmd->get_ref<const std::string&>();

    // 4. The permission check, before anything of the arguments is read.
    const permissions::Caller caller{
        .window_label = std::string(window_label),
        .webview_label = std::string(webview_label),
        .origin = is_local_page(message.url)
                      ? permissions::Origin(permissions::LocalOrigin{})
                      : permissions::Origin(permissions::RemoteOrigin{std::string(message.url)}),
    };
    const permissions::Admission admission = permissions::admit_call(table_, name, caller);
    if (const auto* reject = std::get_if<permissions::Reject>(&admission))
        return answer_text(id, false, reject->text);

    // 5. The arguments of an admitted call, within the limits.
    auto arguments = read_arguments(message);
    if (!arguments) return answer_text(id, false, arguments.error().text);
    const auto document = call.find("document");
    // A missing token, or one that is not a string, becomes an empty string and the call still
    // runs.
    const std::string document_token =
        document != call.end() && document->is_string() ? document->get<std::string>() : std::string();
    const CommandOutcome outcome = dispatch(name, *arguments, window_label, webview_label, document_token);
    return outcome ? answer_text(id, true, *outcome) : answer_text(id, false, outcome.error().text);
}

// Cuts off the prefix by its length without testing for it, so it relies on the permission check.
// The remainder is split at its first bar: `plugin:event|listen` becomes facility `event` and
// command `listen`.
CommandOutcome PageBridge::dispatch(std::string_view key, const nlohmann::json& args,
                                    std::string_view window_label, std::string_view webview_label,
                                    std::string_view document) {
    // Only "plugin:" keys get this far (the check answers the rest).
    const std::string_view rest = key.substr(permissions::kFacilityKeyPrefix.size());
    const auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
        // The map's std::less<> allows a lookup by string_view without building a string.
        if (auto handler = handlers_.find(rest.substr(0, bar)); handler != handlers_.end()) {
            // The call holds views and a reference into data owned by handle and its caller, so a
            // handler must copy whatever it keeps after returning.
            const CommandCall call{rest.substr(bar + 1), args, window_label, webview_label, document};
            // A handler's nullopt falls through to the same not-found text that an unknown
            // facility gets.
            if (auto outcome = handler->second(app_, call)) return std::move(*outcome);
        }
    }
    return fail(permissions::not_found_text(key));
}

// Each byte gives two digits, high half first: 0xA7 becomes `a7`, so 16 bytes make 32 digits. When
// the random source fails the caller gets the failure and no substitute key.
Result<std::string> make_invocation_key() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fill_random(bytes)) return fail("the system's random source gave no bridge key");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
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
    // dump writes a quoted and escaped string, so the placeholders in the script stand without
    // quotes of their own: a label `a"b` goes in as `"a\"b"`. It throws on invalid UTF-8 here,
    // unlike in answer_text, so the key and the labels must be valid UTF-8.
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
