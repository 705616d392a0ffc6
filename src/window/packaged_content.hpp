// The packaged local content: the files of the content folder, prepared by the
// packager (tools/packager) when the shell is built and compiled into it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velquinor::window {

// Written by the packager into HTML documents, replaced by fresh nonces each
// time a document is served.
inline constexpr std::string_view kStyleNoncePlaceholder = "__VELQUINOR_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__VELQUINOR_SCRIPT_NONCE__";

struct PackagedFile {
    std::string_view key;                 // "/" + the path in the content folder, e.g. "/index.html"
    std::span<const unsigned char> data;  // the file, as it is served (window/unpack.hpp)
    std::size_t size = 0;                 // its size, as the packager counted it
    // For HTML files, "'sha256-" + Base64 + "'" per inline script, in document order.
    std::span<const std::string_view> script_hashes;
};

// The content set of this build (defined in generated code).
std::span<const PackagedFile> packaged_files();

}  // namespace velquinor::window
