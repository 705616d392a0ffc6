// The scenario: what the page and the browser do once the host's first page
// has loaded, one step per line of a JSON-lines file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"
#include "result/result.hpp"
#include "rules.hpp"

namespace velquinor::standin {

struct Step {
    enum class Kind {
        kNavigate,
        kFrameNavigate,
        kResource,
        kWebMessage,
        kNewWindow,
        kDownload,
        kPermission,
        kScriptDialog,
        kProcessFailed,
        kWait,
        kWaitForNavigate,
    };
    Kind kind = Kind::kWait;
    Json line;  // the step as written, for the record
    std::string url;
    bool user_initiated = false;
    bool redirected = false;
    // navigate: the network's failure for a page the host does not answer.
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> fails = std::nullopt;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
    // web_message: the source, and the message as text or as any JSON value.
    std::string source;
    std::optional<std::string> text;
    std::optional<Json> json;
    bool top_frame = true;
    COREWEBVIEW2_PERMISSION_KIND permission = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    COREWEBVIEW2_PROCESS_FAILED_KIND process = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    // script_dialog: what the page's alert, confirm, prompt or beforeunload says.
    COREWEBVIEW2_SCRIPT_DIALOG_KIND dialog = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string message;
    std::string default_text;
    unsigned ms = 0;
};

// How long wait_for_navigate waits when the step does not say.
inline constexpr unsigned kDefaultNavigateTimeoutMs = 5000;

Result<Step> parse_step(std::string_view line);

struct Scenario {
    std::vector<Step> steps;
    // "line N: why" for each line that is not a step; those lines are skipped.
    std::vector<std::string> errors;
};
Scenario parse_scenario(std::string_view text);

}  // namespace velquinor::standin
