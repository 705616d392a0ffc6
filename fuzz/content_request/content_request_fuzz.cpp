// Fuzz target for the local content request path: the URL the engine asks
// for becomes a packaged file, served with its type (and, for documents, the
// content security policy). Properties, for any input bytes:
//  - the path a request names is well-formed UTF-8;
//  - percent-encoding a path into a content URL and reading it back gives the
//    same path (a round trip), whatever query or fragment follows;
//  - every request is answered with one of the packaged files, whole, with its
//    type; a document has every nonce placeholder filled, and its policy names
//    the document's nonces and script hashes;
//  - the same holds with the input as the policy text;
//  - nothing crashes, leaks or reads out of bounds (the sanitizers).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "url/text_tools.hpp"
#include "window/content.hpp"
#include "window/request_path.hpp"

namespace velquinor::window {

namespace {

struct Source {
    std::string_view key;
    std::string_view text;
};
constexpr std::string_view kHashes[] = {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
constexpr Source kSources[] = {
    {"/index.html",
     "<!doctype html><script nonce=\"__VELQUINOR_SCRIPT_NONCE__\">go()</script>"
     "<style nonce=\"__VELQUINOR_STYLE_NONCE__\">p{}</style>"},
    {"/app.js", "function go() { location.href = '/play'; }"},
    {"/play/index.html", "<!doctype html><p>oyun</p>"},
    {"/hakkinda.html", "<!doctype html><p>hakkında</p>"},
    {"/img/logo.png", std::string_view("\x89PNG\r\n\x1a\n\0\0\0", 11)},
};

struct Fixture {
    std::vector<PackagedFile> files;
    Fixture() {
        for (std::size_t i = 0; i < std::size(kSources); ++i) {
            const std::string_view text = kSources[i].text;
            files.push_back(PackagedFile{
                kSources[i].key,
                {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                text.size(),
                i == 0 ? std::span<const std::string_view>(kHashes) : std::span<const std::string_view>()});
        }
    }
};

const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

const Source& source_of(const PackagedFile& file) {
    for (const auto& source : kSources)
        if (source.key == file.key) return source;
    fuzz::fail("a file outside the content set", file.key);
}

// Nonces counted up, so each document's nonces are known.
NonceSource counter() {
    return [n = std::uint64_t{0}]() mutable -> Result<std::uint64_t> { return ++n; };
}

std::string encode_all(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

void check_response(std::string_view input, std::string_view policy,
                    const platform::ContentResponse& response) {
    using fuzz::check;
    const auto& files = fixture().files;
    const PackagedFile* file = find_asset(files, request_path(input));
    check(file != nullptr, "no file for a request although index.html is there", input);
    check(response.status == 200, "a request not answered with a file", input,
          std::to_string(response.status));
    check(response.mime_type == content_type(file->key), "the wrong type", input, response.mime_type);
    const Source& source = source_of(*file);
    if (!file->key.ends_with(".html")) {
        check(response.body == source.text, "a file not served whole", input);
        check(response.headers.empty(), "headers on a file that is no document", input);
        return;
    }
    check(response.body.find("__VELQUINOR_") == std::string::npos, "a nonce placeholder left", input);
    check(response.headers.size() == 1 && response.headers[0].first == "Content-Security-Policy",
          "a document without its policy", input);
    const std::string& csp = response.headers[0].second;
    const bool has_nonces = source.text.find("__VELQUINOR_") != std::string_view::npos;
    if (has_nonces) {
        check(csp.find("script-src") != std::string::npos && csp.find("'nonce-1'") != std::string::npos &&
                  csp.find("'nonce-2'") != std::string::npos && csp.find(kHashes[0]) != std::string::npos,
              "the policy lacks a nonce or hash", input, csp);
        check(response.body.find("nonce=\"1\"") != std::string::npos, "the script nonce not filled", input);
    } else if (policy.find_first_not_of(" \t\n\r\f;") == std::string_view::npos) {
        check(csp.empty(), "a policy out of nothing", input, csp);
    }
}

}  // namespace

}  // namespace velquinor::window

namespace velquinor::window {
// The content set the handler serves without one given: this target's fixture.
std::span<const PackagedFile> packaged_files() { return fixture().files; }
}  // namespace velquinor::window

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velquinor::window;
    using velquinor::fuzz::check;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string path = request_path(input);
    using velquinor::url::replace_invalid_utf8;
    check(replace_invalid_utf8(path) == path, "a request path that is not UTF-8", input, path);

    // Round trip: any well-formed path, encoded whole, reads back as itself.
    const std::string wanted = replace_invalid_utf8(input);
    if (!wanted.empty()) {
        const std::string url = "velquinor://localhost/" + encode_all(wanted);
        check(request_path(url) == wanted, "an encoded path does not read back", input, request_path(url));
        check(request_path(url + "?a=/b#c/") == wanted, "a query changes the path", input);
    }

    const std::string_view policy = "default-src 'self'; script-src 'self'";
    check_response(input, policy, serve_content(fixture().files, policy, {std::string(input)}, counter()));
    // The input as the policy, for the index document.
    check_response("/", input, serve_content(fixture().files, input, {"velquinor://localhost/"}, counter()));
    return 0;
}
