// A page's call as the bridge world hands it to the shell, made from the call
// object a page script would build ({"id", "key", "document", "cmd", "args"}).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/types.hpp"

namespace velquinor::testing {

struct PageCall {
    std::string frame;
    std::optional<std::string> args;
    std::string url;

    // Valid while this call lives.
    platform::BridgeMessage message() const {
        return {.frame = frame, .url = url, .read_args = [this] { return args; }};
    }
};

// The frame is the call without its arguments, which travel on their own.
inline PageCall page_call(nlohmann::json call, std::string_view url) {
    PageCall out;
    if (call.is_object() && call.contains("args")) {
        out.args = call["args"].dump();
        call.erase("args");
    }
    out.frame = call.dump();
    out.url = std::string(url);
    return out;
}

}  // namespace velquinor::testing
