/*
 * Answers a content request from the packaged files: the URL is reduced to a path, the path is
 * looked up, and the file found is unpacked. HTML then goes through apply_policy, which yields the
 * body and its policy header as a pair, while other types are sent as unpacked. A failing step is
 * logged and ends the request with an empty 404 or 500. The handlers bind a policy text and a file
 * set to this work.
 */
#include "window/content.hpp"

#include <utility>

#include "platform/log.hpp"
#include "url/text_tools.hpp"
#include "window/unpack.hpp"

namespace velquinor::window {
namespace {

using platform::Level;
namespace target = platform::target;

platform::ContentResponse failure(int status) {
    return platform::ContentResponse{status, "text/plain", {}, {}};
}

}  // namespace

platform::ContentResponse serve_content(std::span<const PackagedFile> files, std::string_view policy_text,
                                        const platform::ContentRequest& request, const NonceSource& nonce) {
    std::string path = request_path(request.url);
    const PackagedFile* file = find_asset(files, path);
    if (!file) {
        // The path comes from the request, so control characters are escaped to keep the entry on
        // one line.
        platform::log(
            Level::Error, target::content,
            "Asset `" + url::escape_controls(path) + "` not found and no index.html to fall back to");
        return failure(404);
    }
    auto body = unpack(*file);
    if (!body) {
        platform::log(Level::Error, target::content, body.error().text);
        return failure(500);
    }

    // The type travels as the response's own field; the backend writes it as Content-Type.
    platform::ContentResponse response{200, std::string(content_type(file->key)), {}, {}};
    // The key of the file found decides, not the requested path, because the lookup can fall back
    // to index.html.
    if (file->key.ends_with(".html")) {
        auto policed =
            apply_policy(policy_text, url::replace_invalid_utf8(*body), file->script_hashes, nonce);
        if (!policed) {
            platform::log(Level::Error, target::content, policed.error().text);
            return failure(500);
        }
        // Body and header must come from the same apply_policy call, or the nonces in them would
        // not match.
        response.body = std::move(policed->document);
        response.headers.emplace_back("Content-Security-Policy", std::move(policed->policy));
    } else {
        response.body = std::move(*body);
    }
    return response;
}

platform::ContentHandler make_content_handler(std::string policy_text, std::span<const PackagedFile> files) {
    // The closure owns the policy text but holds only a view of the files.
    return [policy = std::move(policy_text), files](const platform::ContentRequest& request) {
        return serve_content(files, policy, request);
    };
}

platform::ContentHandler make_content_handler(std::string policy_text) {
    return make_content_handler(std::move(policy_text), packaged_files());
}

}  // namespace velquinor::window
