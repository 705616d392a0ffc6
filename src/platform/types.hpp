// Plain values shared by the platform's interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquinor::platform {

// An 8-bit RGBA bitmap, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// One request to the local content scheme, and its answer.
struct ContentRequest {
    std::string url;  // the full URL the engine asked for
};

struct ContentResponse {
    int status = 200;
    std::string mime_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

using ContentHandler = std::function<ContentResponse(const ContentRequest&)>;

// A script put into every top-level document of a window at document start,
// before the page's own scripts. `bridge_world` scripts run in the shell's own
// script world, which the page can neither see nor touch.
struct PageScript {
    std::string source;
    bool bridge_world = false;
};

// One call as the bridge world hands it over. The page's frame ({"id", "key",
// "document", "cmd"}) is small and read first; the arguments, which may be
// large, are read only for a call that is admitted.
struct BridgeMessage {
    std::string_view frame;  // JSON text, as the page sent it
    std::string_view url;    // the calling document's own address, from the bridge world
    std::function<std::optional<std::string>()> read_args;  // JSON text; nullopt when there is none
};

// Receives one message the bridge world posts and returns the answer it gets
// back; an empty answer means the call is dropped.
using BridgeHandler = std::function<std::string(const BridgeMessage& message)>;

// The shell's own script world, which the bridge's relay runs in (and, on
// Linux, the navigation guard), and the message handler the relay posts to
// (the relay script names them too).
inline constexpr const char* kBridgeWorld = "velquinor-bridge";
inline constexpr const char* kBridgeHandler = "velquinor";

// The private scheme under which packaged content is served.
inline constexpr const char* kContentScheme = "velquinor";

// The origin packaged content is served from. Where the engine lets the shell
// register a scheme, that scheme with the host "localhost"; on Windows, whose
// engine answers a private scheme's pages with an opaque origin, the
// plain-HTTP form of a private name under ".localhost", whose requests the
// shell answers itself (the engine asks the shell before the network).
#ifdef _WIN32
inline constexpr const char* kContentOrigin = "http://velquinor.localhost";
#else
inline constexpr const char* kContentOrigin = "velquinor://localhost";
#endif

}  // namespace velquinor::platform
