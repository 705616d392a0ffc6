// Fuzz target for the update manifest reader: a response body read as JSON,
// then as a manifest, with its version, date and URLs. Properties, for any
// input bytes:
//  - reading never throws; a failure carries a message;
//  - a document that reads is no deeper than the nesting limit, and its own
//    serialization reads back to the same document;
//  - a manifest that reads keeps its parts in canonical form: the version and
//    the publication date written out read back to the same values, and each
//    URL is already what the URL parser writes for it;
//  - the manifest written back as JSON reads to the same manifest;
//  - nothing crashes, leaks, reads out of bounds or allocates without bound
//    (the sanitizers and libFuzzer's malloc limit).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "update/manifest.hpp"
#include "update/url_text.hpp"

namespace {

using nlohmann::json;
using velquinor::fuzz::check;
namespace update = velquinor::update;

int depth_of(const json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
    return value.is_structured() ? deepest + 1 : 0;
}

json to_json(const update::Manifest& m) {
    json out = json::object();
    out["version"] = update::to_string(m.version);
    if (m.notes) out["notes"] = *m.notes;
    if (m.pub_date) out["pub_date"] = update::to_string(*m.pub_date);
    if (m.platforms) {
        out["platforms"] = json::object();
        for (const auto& [key, entry] : *m.platforms)
            out["platforms"][key] = {{"url", entry.url}, {"signature", entry.signature}};
    }
    if (m.url) out["url"] = *m.url;
    if (m.signature) out["signature"] = *m.signature;
    return out;
}

bool same(const update::Manifest& a, const update::Manifest& b) {
    const auto same_entries = [&] {
        if (a.platforms.has_value() != b.platforms.has_value()) return false;
        if (!a.platforms) return true;
        if (a.platforms->size() != b.platforms->size()) return false;
        for (const auto& [key, entry] : *a.platforms) {
            const auto it = b.platforms->find(key);
            if (it == b.platforms->end() || it->second.url != entry.url ||
                it->second.signature != entry.signature)
                return false;
        }
        return true;
    };
    return a.version == b.version && a.notes == b.notes && a.pub_date == b.pub_date && a.url == b.url &&
           a.signature == b.signature && same_entries();
}

void check_url(std::string_view input, const std::string& url) {
    const auto again = update::parse_url_href(url);
    check(again.has_value() && *again == url, "a manifest URL is not in the parser's form", input, url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto document = update::parse_json_body(input);
    if (!document) {
        check(!document.error().text.empty(), "a JSON failure without a message", input);
        return 0;
    }
    check(depth_of(*document) <= update::kMaxJsonDepth, "a document deeper than the limit reads", input);
    const std::string text = document->dump();
    const auto reread = update::parse_json_body(text);
    check(reread.has_value() && *reread == *document, "a document's serialization reads differently", input,
          text);

    const auto manifest = update::read_manifest(*document);
    if (!manifest) {
        check(!manifest.error().text.empty(), "a manifest failure without a message", input);
        return 0;
    }
    const auto version = update::parse_version(update::to_string(manifest->version));
    check(version.has_value() && *version == manifest->version, "the version does not read back", input);
    if (manifest->pub_date) {
        const auto date = update::parse_rfc3339(update::to_string(*manifest->pub_date));
        check(date.has_value() && *date == *manifest->pub_date, "the date does not read back", input);
    }
    // Either the per-platform form or the flat pair, never both or neither.
    check(manifest->platforms.has_value() != (manifest->url.has_value() && manifest->signature.has_value()),
          "neither or both forms", input);
    check(manifest->platforms.has_value() || (manifest->url.has_value() == manifest->signature.has_value()),
          "half a flat form", input);
    if (manifest->url) check_url(input, *manifest->url);
    if (manifest->platforms)
        for (const auto& [key, entry] : *manifest->platforms) check_url(input, entry.url);
    check(update::describe(*manifest).starts_with("Manifest { version: "), "an odd description", input);

    const json written = to_json(*manifest);
    const auto again = update::read_manifest(written);
    check(again.has_value(), "a manifest written as JSON does not read", input, written.dump());
    check(same(*again, *manifest), "a manifest written as JSON reads differently", input, written.dump());
    return 0;
}
