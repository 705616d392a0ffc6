/*
 * Turns scenario text, one JSON object per line, into typed steps for the session to run.
 * parse_scenario cuts the text into lines and hands each one that is not blank to parse_step,
 * which finds the kind first and then reads the members that kind takes. Member reads go through
 * one Reader, which keeps the first complaint, so parse_step checks for errors once at its end. A
 * bad line becomes an entry in the errors and the lines after it are still parsed.
 */
#include "scenario.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

namespace velquinor::standin {

namespace {

// The names a scenario may use. A new kind needs a row here and a larger count: with a row too
// few, the array would end in an empty name mapped to the first enumerator, kNavigate.
constexpr std::array<std::pair<std::string_view, Step::Kind>, 11> kKinds{{
    {"navigate", Step::Kind::kNavigate},
    {"frame_navigate", Step::Kind::kFrameNavigate},
    {"resource", Step::Kind::kResource},
    {"web_message", Step::Kind::kWebMessage},
    {"new_window", Step::Kind::kNewWindow},
    {"download", Step::Kind::kDownload},
    {"permission", Step::Kind::kPermission},
    {"script_dialog", Step::Kind::kScriptDialog},
    {"process_failed", Step::Kind::kProcessFailed},
    {"wait", Step::Kind::kWait},
    {"wait_for_navigate", Step::Kind::kWaitForNavigate},
}};

// Reads members of a step's object, keeping the first complaint.
class Reader {
public:
    // Keeps a reference, so the object must outlive the reader.
    explicit Reader(const Json& object) : object_(object) {}

    // Reads `name` into `out` when present; complains when it is present with
    // another type, or absent and `required`.
    template <class T>
    void read(const char* name, T& out, bool required) {
        const auto found = object_.find(name);
        if (found == object_.end()) {
            if (required) complain(std::string("\"") + name + "\" is missing");
            return;
        }
        bool fits = false;
        // The type of `out` picks the test. Any type other than bool and string is read as an
        // unsigned number, so -1 and 1.5 are both refused.
        if constexpr (std::is_same_v<T, bool>)
            fits = found->is_boolean();
        else if constexpr (std::is_same_v<T, std::string>)
            fits = found->is_string();
        else
            fits = found->is_number_unsigned();
        // Leaves `out` untouched, so a default set by the caller survives a refused member.
        if (!fits) return complain(std::string("\"") + name + "\" has the wrong type");
        out = found->template get<T>();
    }
    void complain(std::string text) {
        // Later complaints are often consequences of the first. A resource step without "context"
        // leaves the word empty, and the "unknown resource context" that may follow must not hide
        // "is missing".
        if (!error) error = std::move(text);
    }

    std::optional<std::string> error;

private:
    const Json& object_;
};

}  // namespace

Result<Step> parse_step(std::string_view line) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value.
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded()) return fail("not JSON");
    if (!json.is_object()) return fail("not a JSON object");
    Reader reader(json);
    std::string name;
    // The name is read and checked before the rest, because it decides which other members are
    // required.
    reader.read("step", name, true);
    if (reader.error) return fail(*reader.error);
    Step step;
    step.line = json;
    const auto known = std::ranges::find(kKinds, name, &std::pair<std::string_view, Step::Kind>::first);
    if (known == kKinds.end()) return fail("unknown step \"" + name + "\"");
    step.kind = known->second;

    using K = Step::Kind;
    // These five kinds may carry a url but do not need one. A download without a url fails, while
    // a web_message fails only if its url is not a string.
    const bool needs_url = step.kind != K::kWebMessage && step.kind != K::kProcessFailed &&
                           step.kind != K::kScriptDialog && step.kind != K::kWait &&
                           step.kind != K::kWaitForNavigate;
    reader.read("url", step.url, needs_url);
    reader.read("user_initiated", step.user_initiated, false);
    std::string word;
    switch (step.kind) {
        case K::kNavigate:
            reader.read("redirected", step.redirected, false);
            // Tested first so that a step without "fails" keeps an empty optional, which differs
            // from naming a failure.
            if (json.contains("fails")) {
                reader.read("fails", word, true);
                if (word == "host_name_not_resolved")
                    step.fails = COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
                else if (word == "cannot_connect")
                    step.fails = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
                else if (word == "certificate_is_invalid")
                    step.fails = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
                else if (word == "timeout")
                    step.fails = COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT;
                else
                    reader.complain("unknown failure \"" + word + "\"");
            }
            break;
        case K::kResource:
            reader.read("context", word, true);
            // ALL is a wildcard for filters. A single request has one concrete context, so the
            // word for ALL is refused like an unknown one.
            if (const auto value = resource_context(word);
                value && *value != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)
                step.context = *value;
            else
                reader.complain("unknown resource context \"" + word + "\"");
            break;
        case K::kWebMessage:
            reader.read("source", step.source, true);
            reader.read("top_frame", step.top_frame, false);
            // When both members are present, "text" wins and "json" is not looked at.
            if (json.contains("text")) {
                reader.read("text", word, true);
                step.text = word;
            } else if (json.contains("json")) {
                step.json = json.at("json");
            } else {
                reader.complain("a web message needs \"text\" or \"json\"");
            }
            break;
        case K::kPermission:
            reader.read("kind", word, true);
            if (const auto value = permission_kind(word))
                step.permission = *value;
            else
                reader.complain("unknown permission kind \"" + word + "\"");
            break;
        case K::kScriptDialog:
            reader.read("kind", word, true);
            if (word == "alert")
                step.dialog = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
            else if (word == "confirm")
                step.dialog = COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM;
            else if (word == "prompt")
                step.dialog = COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT;
            else if (word == "beforeunload")
                step.dialog = COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
            else
                reader.complain("unknown dialog kind \"" + word + "\"");
            reader.read("message", step.message, false);
            reader.read("default_text", step.default_text, false);
            break;
        case K::kProcessFailed:
            reader.read("kind", word, true);
            if (const auto value = process_failed_kind(word))
                step.process = *value;
            else
                reader.complain("unknown process failure \"" + word + "\"");
            break;
        case K::kWait:
            reader.read("ms", step.ms, true);
            break;
        case K::kWaitForNavigate:
            // Set before the read, which leaves it alone when "timeout_ms" is absent. Otherwise
            // the wait would keep the step's initial 0 ms.
            step.ms = kDefaultNavigateTimeoutMs;
            reader.read("timeout_ms", step.ms, false);
            break;
        // The remaining kinds, frame_navigate, new_window and download, take only the members read
        // before the switch.
        default:
            break;
    }
    if (reader.error) return fail(*reader.error);
    return step;
}

Scenario parse_scenario(std::string_view text) {
    Scenario out;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline empties the text and ends the loop. A newline at the very
        // end adds no extra line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // Files with Windows line endings leave a carriage return after the split at the newline.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        auto step = parse_step(line);
        if (step)
            out.steps.push_back(std::move(*step));
        else
            out.errors.push_back("line " + std::to_string(number) + ": " + step.error().text);
    }
    return out;
}

}  // namespace velquinor::standin
