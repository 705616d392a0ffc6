#include "window/content.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/log.hpp"
#include "url/text_tools.hpp"

namespace velquinor::window {
namespace {

using platform::Level;
namespace target = platform::target;

constexpr std::string_view kIndex = "index.html";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

const PackagedFile* lookup(std::span<const PackagedFile> files, std::string_view key) {
    auto it = std::ranges::find(files, key, &PackagedFile::key);
    return it == files.end() ? nullptr : &*it;
}

Result<std::string> decompress(const PackagedFile& file) {
    std::string out(file.size, '\0');
    std::size_t size = out.size();
    auto status = BrotliDecoderDecompress(file.data.size(), file.data.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
        return fail("the packaged file " + std::string(file.key) + " does not decompress");
    return out;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Step 1 of applying the policy: directives split at ";", each trimmed, its
// first word the name and the rest its sources. Empty pieces are skipped.
std::vector<Directive> parse_policy(std::string_view text) {
    std::vector<Directive> directives;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find(';', start), text.size());
        auto words = split_words(text.substr(start, end - start));
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    return directives;
}

// Replaces each occurrence of placeholder by its own fresh nonce and returns
// the "'nonce-N'" sources in document order.
Result<std::vector<std::string>> fill_nonces(std::string& document, std::string_view placeholder,
                                             const NonceSource& nonce) {
    std::vector<std::string> sources;
    for (std::size_t at = document.find(placeholder); at != std::string::npos;) {
        auto value = nonce();
        if (!value) return std::unexpected(value.error());
        std::string number = std::to_string(*value);
        document.replace(at, placeholder.size(), number);
        sources.push_back("'nonce-" + number + "'");
        at = document.find(placeholder, at + number.size());
    }
    return sources;
}

// Steps 3 and 4: 'self' first if missing, then the nonces, then the hashes, at
// the end of the directive (created if the policy has none).
void extend(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
            std::span<const std::string_view> hashes) {
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::ranges::find(directives, name, &Directive::name);
    if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(name), {}});
    auto& sources = it->sources;
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    sources.insert(sources.end(), nonces.begin(), nonces.end());
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

std::string policy_text_of(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

platform::ContentResponse failure(int status) {
    return platform::ContentResponse{status, "text/plain", {}, {}};
}

}  // namespace

std::string request_path(std::string_view url) {
    // 1. Up to the first "?" or "#", without the origin.
    url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    std::string_view path = url;
    if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        auto slash = url.find('/', scheme_end + 3);
        path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    }
    // 2. One trailing "/" dropped, then percent-decoded.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = url::replace_invalid_utf8(url::percent_decode(path));
    // 3. Empty means the index; otherwise one leading "/" dropped.
    if (decoded.empty()) return std::string(kIndex);
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

const PackagedFile* find_asset(std::span<const PackagedFile> files, std::string_view path) {
    const std::string tries[] = {"/" + std::string(path), std::string(path) + ".html",
                                 std::string(path) + "/index.html", std::string(kIndex)};
    for (std::size_t i = 0; i < std::size(tries); ++i) {
        std::string key = tries[i];
        if (i > 0) {
            platform::log(Level::Debug, target::content,
                          "Asset `" + url::escape_controls(path) + "` not found; fallback to " + url::escape_controls(key));
            key.insert(0, "/");
        }
        if (const PackagedFile* file = lookup(files, key)) return file;
    }
    return nullptr;
}

std::string_view content_type(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},   {".svg", "image/svg+xml"},  {".png", "image/png"},
        {".css", "text/css"},     {".js", "text/javascript"}, {".json", "application/json"},
        {".ico", "image/x-icon"}, {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},  {".woff2", "font/woff2"},   {".txt", "text/plain"},
    };
    auto dot = key.rfind('.');
    if (dot != std::string_view::npos && key.find('/', dot) == std::string_view::npos) {
        std::string ext(key.substr(dot));
        std::ranges::transform(ext, ext.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
        for (const auto& [suffix, type] : kTypes)
            if (ext == suffix) return type;
    }
    return "application/octet-stream";
}

Result<std::uint64_t> random_nonce() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("no random numbers for a nonce: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return value;
}

Result<PolicedDocument> apply_policy(std::string_view policy_text, std::string document,
                                     std::span<const std::string_view> script_hashes,
                                     const NonceSource& nonce) {
    auto directives = parse_policy(policy_text);

    auto script_nonces = fill_nonces(document, kScriptNoncePlaceholder, nonce);
    if (!script_nonces) return std::unexpected(script_nonces.error());
    extend(directives, "script-src", *script_nonces, script_hashes);

    auto style_nonces = fill_nonces(document, kStyleNoncePlaceholder, nonce);
    if (!style_nonces) return std::unexpected(style_nonces.error());
    extend(directives, "style-src", *style_nonces, {});

    return PolicedDocument{std::move(document), policy_text_of(directives)};
}

platform::ContentResponse serve_content(std::span<const PackagedFile> files, std::string_view policy_text,
                                        const platform::ContentRequest& request, const NonceSource& nonce) {
    std::string path = request_path(request.url);
    const PackagedFile* file = find_asset(files, path);
    if (!file) {
        platform::log(Level::Error, target::content,
                      "Asset `" + url::escape_controls(path) + "` not found and no index.html to fall back to");
        return failure(404);
    }
    auto body = decompress(*file);
    if (!body) {
        platform::log(Level::Error, target::content, body.error().text);
        return failure(500);
    }

    // The type travels as the response's own field; the backend writes it as Content-Type.
    platform::ContentResponse response{200, std::string(content_type(file->key)), {}, {}};
    if (file->key.ends_with(".html")) {
        auto policed = apply_policy(policy_text, url::replace_invalid_utf8(*body), file->script_hashes, nonce);
        if (!policed) {
            platform::log(Level::Error, target::content, policed.error().text);
            return failure(500);
        }
        response.body = std::move(policed->document);
        response.headers.emplace_back("Content-Security-Policy", std::move(policed->policy));
    } else {
        response.body = std::move(*body);
    }
    return response;
}

platform::ContentHandler make_content_handler(std::string policy_text, std::span<const PackagedFile> files) {
    return [policy = std::move(policy_text), files](const platform::ContentRequest& request) {
        return serve_content(files, policy, request);
    };
}

platform::ContentHandler make_content_handler(std::string policy_text) {
    return make_content_handler(std::move(policy_text), packaged_files());
}

}  // namespace velquinor::window
