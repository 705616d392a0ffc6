// Serving the packaged local content under the local content origin: the file
// a request names (request_path.hpp), its content type, and for HTML documents
// the content security policy extended with fresh nonces and the recorded
// hashes (content_policy.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/types.hpp"
#include "window/content_policy.hpp"
#include "window/packaged_content.hpp"
#include "window/request_path.hpp"

namespace velquinor::window {

// One request answered from a content set.
platform::ContentResponse serve_content(std::span<const PackagedFile> files, std::string_view policy_text,
                                        const platform::ContentRequest& request,
                                        const NonceSource& nonce = random_nonce);

// The handler the window's content scheme calls: serves the packaged content
// of this build with the given policy text (the settings' policy).
platform::ContentHandler make_content_handler(std::string policy_text);

// The same over another content set (which must outlive the handler).
platform::ContentHandler make_content_handler(std::string policy_text, std::span<const PackagedFile> files);

}  // namespace velquinor::window
