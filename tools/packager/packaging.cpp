#include "packaging.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "window/packaged_content.hpp"

namespace velquinor::tools {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char a, char b) { return lower(a) == lower(b); });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the end tag "</name" (followed by a space, "/" or ">") starts, from pos on.
std::size_t find_end_tag(std::string_view doc, std::string_view name, std::size_t pos) {
    while ((pos = doc.find("</", pos)) != std::string_view::npos) {
        std::string_view rest = doc.substr(pos + 2);
        if (starts_with_nocase(rest, name) && (rest.size() == name.size() || is_space(rest[name.size()]) ||
                                               rest[name.size()] == '/' || rest[name.size()] == '>'))
            return pos;
        pos += 2;
    }
    return doc.size();
}

struct StartTag {
    std::string name;  // lower case
    std::size_t name_end = 0;
    std::size_t end = 0;  // one past '>'
    std::map<std::string, std::string> attributes;
};

// Reads the start tag at doc[pos] == '<' followed by a letter.
StartTag read_start_tag(std::string_view doc, std::size_t pos) {
    StartTag tag;
    std::size_t i = pos + 1;
    while (i < doc.size() && !is_space(doc[i]) && doc[i] != '/' && doc[i] != '>') tag.name += lower(doc[i++]);
    tag.name_end = i;
    while (i < doc.size() && doc[i] != '>') {
        if (is_space(doc[i]) || doc[i] == '/') {
            ++i;
            continue;
        }
        std::string name;
        while (i < doc.size() && !is_space(doc[i]) && doc[i] != '=' && doc[i] != '>' && doc[i] != '/')
            name += lower(doc[i++]);
        while (i < doc.size() && is_space(doc[i])) ++i;
        std::string value;
        if (i < doc.size() && doc[i] == '=') {
            ++i;
            while (i < doc.size() && is_space(doc[i])) ++i;
            if (i < doc.size() && (doc[i] == '"' || doc[i] == '\'')) {
                char quote = doc[i++];
                std::size_t close = doc.find(quote, i);
                if (close == std::string_view::npos) close = doc.size();
                value = doc.substr(i, close - i);
                i = std::min(close + 1, doc.size());
            } else {
                while (i < doc.size() && !is_space(doc[i]) && doc[i] != '>') value += doc[i++];
            }
        }
        // As in HTML parsing, the first of duplicated attributes counts.
        tag.attributes.try_emplace(std::move(name), std::move(value));
    }
    tag.end = std::min(i + 1, doc.size());
    return tag;
}

}  // namespace

std::string fill_markers(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string marker = "@" + name + "@";
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= text.size()) return false;
            auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

std::string script_hash_source(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
    // Base64 of 32 bytes: 44 characters with padding, plus the terminator EVP_EncodeBlock writes.
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
    int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length)) + "'";
}

PreparedDocument prepare_html(std::string_view doc) {
    using window::kScriptNoncePlaceholder;
    using window::kStyleNoncePlaceholder;
    PreparedDocument out;
    std::size_t copied = 0;  // doc[0, copied) is already in out.text
    std::size_t pos = 0;
    while ((pos = doc.find('<', pos)) != std::string_view::npos) {
        std::string_view rest = doc.substr(pos);
        if (rest.starts_with("<!--")) {
            std::size_t close = doc.find("-->", pos + 4);
            pos = close == std::string_view::npos ? doc.size() : close + 3;
            continue;
        }
        if (rest.size() < 2 || !is_alpha(rest[1])) {
            ++pos;
            continue;
        }
        StartTag tag = read_start_tag(doc, pos);
        std::size_t next = tag.end;
        if (tag.name == "script" || tag.name == "style") {
            const bool remote = tag.name == "script" && tag.attributes.contains("src") &&
                                starts_with_nocase(tag.attributes.at("src"), "http");
            // The attribute goes first after the name, so it wins over any nonce already written.
            if (tag.name == "style" || remote) {
                std::string_view placeholder =
                    tag.name == "style" ? kStyleNoncePlaceholder : kScriptNoncePlaceholder;
                out.text.append(doc.substr(copied, tag.name_end - copied));
                out.text.append(" nonce=\"").append(placeholder).append("\"");
                copied = tag.name_end;
            }
            std::size_t close = find_end_tag(doc, tag.name, tag.end);
            if (tag.name == "script" && close > tag.end)
                out.script_hashes.push_back(script_hash_source(doc.substr(tag.end, close - tag.end)));
            next = close;
        } else if (tag.name == "title" || tag.name == "textarea") {
            // Their text is not markup: a "<script>" written there is only text.
            next = find_end_tag(doc, tag.name, tag.end);
        }
        pos = next;
    }
    out.text.append(doc.substr(copied));
    return out;
}

std::string emit_cpp(const std::vector<PackagedEntry>& entries) {
    std::string out =
        "// Generated by velquinor_pack from the content folder. Do not edit.\n"
        "#include \"window/packaged_content.hpp\"\n\n"
        "namespace velquinor::window {\n"
        "namespace {\n\n";
    auto quoted = [](std::string_view text) {
        std::string q = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + "\"";
    };
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const auto& e = entries[n];
        out += "// " + e.key + "\n";
        out += "constexpr unsigned char kData" + std::to_string(n) + "[] = {";
        for (std::size_t i = 0; i < e.data.size(); ++i) {
            if (i % 16 == 0) out += "\n   ";
            char buf[8];
            std::snprintf(buf, sizeof buf, " 0x%02x,", static_cast<unsigned char>(e.data[i]));
            out += buf;
        }
        out += "\n};\n";
        if (!e.script_hashes.empty()) {
            out += "constexpr std::string_view kHashes" + std::to_string(n) + "[] = {\n";
            for (const auto& h : e.script_hashes) out += "    " + quoted(h) + ",\n";
            out += "};\n";
        }
        out += "\n";
    }
    out += "constexpr PackagedFile kFiles[] = {\n";
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const auto& e = entries[n];
        std::string id = std::to_string(n);
        out += "    {" + quoted(e.key) + ", kData" + id + ", " + std::to_string(e.data.size()) + ", " +
               (e.script_hashes.empty() ? std::string("{}") : "kHashes" + id) + "},\n";
    }
    out +=
        "};\n\n"
        "}  // namespace\n\n"
        "std::span<const PackagedFile> packaged_files() { return kFiles; }\n\n"
        "}  // namespace velquinor::window\n";
    return out;
}

}  // namespace velquinor::tools
