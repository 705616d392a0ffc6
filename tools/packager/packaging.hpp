// The packaging steps that turn the content folder into the packaged content:
// markers filled in, nonce placeholders added, inline scripts hashed, files
// compressed, and the C++ source that carries them written.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>
#include "result/result.hpp"

namespace velquinor::tools {

// Replaces every "@NAME@" for the given names. Other text is left alone.
std::string fill_markers(std::string text, const std::map<std::string, std::string>& values);

bool is_valid_utf8(std::string_view text);

// "'sha256-" + standard padded Base64 of the SHA-256 of text + "'".
std::string script_hash_source(std::string_view text);

struct PreparedDocument {
    std::string text;                        // the document with the nonce placeholders added
    std::vector<std::string> script_hashes;  // one hash source per inline script, in order
};

// For an HTML document: a nonce attribute with the style placeholder on every
// <style>, with the script placeholder on every <script> whose src starts with
// "http", and the hash source of the text of every script that has text.
PreparedDocument prepare_html(std::string_view document);

struct PackagedEntry {
    std::string key;   // "/index.html"
    std::string data;  // as it is served
    std::vector<std::string> script_hashes;
};

// The C++ source defining window::packaged_files() over the entries.
std::string emit_cpp(const std::vector<PackagedEntry>& entries);

}  // namespace velquinor::tools
