// The update request over HTTPS: one GET, answered with the status and the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result/result.hpp"

namespace velquinor::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;
    Headers headers;
    std::string user_agent;
    std::optional<std::chrono::milliseconds> timeout;  // bounds the whole request when set
    // The request fails when less than 1 byte per second arrives for this long.
    std::chrono::seconds low_speed_time{60};
    std::optional<std::string> proxy;  // all traffic through this proxy
    bool no_proxy = false;             // no proxy at all
    // Trust only the certificates in this file instead of the system's roots.
    // The check never sets it; tests use it for a local server.
    std::optional<std::string> ca_bundle;
};

struct HttpResponse {
    long status = 0;
    // The body of a successful (2xx) answer, or why it could not be read (too
    // large, broken off). Bodies of other answers are not read.
    Result<std::string> body = std::string();
};

// Sends the request; fails when no answer arrived (no connection, TLS failure,
// a redirect to anything but https, a URL the client cannot use).
using Transport = std::function<Result<HttpResponse>(const HttpRequest&)>;

// The largest body read; a longer one is an error.
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

// The transport over libcurl: https only, also for redirects, certificate and
// host-name checks always on, the system's trusted roots.
Result<HttpResponse> https_get(const HttpRequest& request);

}  // namespace velquinor::update
