/*
 * Maps a request to the local content onto a packaged file. request_path() reduces the URL to a
 * path without a leading "/", find_asset() turns that path into keys and looks them up, and
 * content_type() reads the type off a key's extension.
 */
#include "window/request_path.hpp"

#include <algorithm>
#include <string>

#include "platform/log.hpp"
#include "url/text_tools.hpp"

namespace velquinor::window {
namespace {

using platform::Level;
namespace target = platform::target;

constexpr std::string_view kIndex = "index.html";

// The result points into the array behind `files` and is valid only as long as that array.
const PackagedFile* lookup(std::span<const PackagedFile> files, std::string_view key) {
    auto it = std::ranges::find(files, key, &PackagedFile::key);
    return it == files.end() ? nullptr : &*it;
}

}  // namespace

std::string request_path(std::string_view url) {
    // Up to the first "?" or "#", without the origin.
    url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    std::string_view path = url;
    if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        auto slash = url.find('/', scheme_end + 3);
        path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    }
    // One trailing "/" dropped, then percent-decoded.
    if (path.ends_with('/')) path.remove_suffix(1);
    // Decoding comes after the cuts, so an encoded "?", "#" or "/" stays part of the name and does
    // not split the URL.
    std::string decoded = url::replace_invalid_utf8(url::percent_decode(path));
    // Empty means the index; otherwise one leading "/" dropped.
    if (decoded.empty()) return std::string(kIndex);
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

const PackagedFile* find_asset(std::span<const PackagedFile> files, std::string_view path) {
    // For "about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html". The
    // last three are held without their "/", because the debug line shows them that way.
    const std::string tries[] = {"/" + std::string(path), std::string(path) + ".html",
                                 std::string(path) + "/index.html", std::string(kIndex)};
    for (std::size_t i = 0; i < std::size(tries); ++i) {
        std::string key = tries[i];
        if (i > 0) {
            platform::log(Level::Debug, target::content,
                          "Asset `" + url::escape_controls(path) + "` not found; fallback to " +
                              url::escape_controls(key));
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
    // A dot counts only in the last path segment: "/v1.2/readme" has no extension and gets the
    // default type.
    if (dot != std::string_view::npos && key.find('/', dot) == std::string_view::npos) {
        std::string ext(key.substr(dot));
        // Lower-cases ASCII letters only, whatever the locale, so ".PNG" matches ".png".
        std::ranges::transform(ext, ext.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
        for (const auto& [suffix, type] : kTypes)
            if (ext == suffix) return type;
    }
    return "application/octet-stream";
}

}  // namespace velquinor::window
