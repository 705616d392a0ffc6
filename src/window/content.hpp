// Serving the packaged local content under the local content origin: which
// packaged file a request names, its content type, and for HTML documents the
// content security policy extended with fresh nonces and the recorded hashes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/types.hpp"
#include "window/packaged_content.hpp"

namespace velquinor::window {

// The path a request URL names: query and fragment dropped, origin dropped, one
// trailing "/" dropped, percent-decoded (invalid UTF-8 replaced), then
// "index.html" when empty or else without its one leading "/".
std::string request_path(std::string_view url);

// The packaged file for a path: the key "/" + path, else path + ".html", path +
// "/index.html" and "index.html" in turn, each try after the first announced
// by a debug line. Null only when not even "index.html" is packaged.
const PackagedFile* find_asset(std::span<const PackagedFile> files, std::string_view path);

// The content type of a packaged file, by its key's extension.
std::string_view content_type(std::string_view key);

// A random 64-bit number from the system's CSPRNG.
using NonceSource = std::function<Result<std::uint64_t>()>;
Result<std::uint64_t> random_nonce();

struct PolicedDocument {
    std::string document;  // the placeholders replaced by the nonces
    std::string policy;    // the Content-Security-Policy header value
};

// Fills the nonce placeholders of an HTML document with fresh nonces and
// extends script-src and style-src of the policy text with them and with the
// document's recorded script hashes.
Result<PolicedDocument> apply_policy(std::string_view policy_text, std::string document,
                                     std::span<const std::string_view> script_hashes,
                                     const NonceSource& nonce = random_nonce);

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
