// The content security policy of a served HTML document: its nonce
// placeholders filled with fresh nonces, and the policy text extended with
// them and with the document's recorded script hashes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "result/result.hpp"
#include "window/packaged_content.hpp"

namespace velquinor::window {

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

}  // namespace velquinor::window
