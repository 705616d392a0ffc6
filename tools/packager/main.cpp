// velquinor_pack: packages the local content.
//   velquinor_pack --output FILE.cpp [--stage DIR] [--manifest FILE]
//                  [--define NAME=VALUE] [--define-from NAME=PATH] --file KEY=PATH...
// Each --file names a file of the content set by its path in the content folder
// (KEY, e.g. "index.html"). "@NAME@" markers in HTML files are filled in first
// (the served bytes are the hashed bytes), then each HTML file gets its nonce
// placeholders and script hashes; every file is stored as it is served. (A
// few kilobytes compressed would cost every start a decoder's libraries and
// its dictionary, a tenth of a megabyte, for the boot page's four.)
// --stage writes the files as they will be served (placeholders still in) and
// --manifest one line per file: key, size, then its script hash sources.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packaging.hpp"

namespace fs = std::filesystem;
using velquinor::tools::PackagedEntry;

namespace {

velquinor::Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return velquinor::fail("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes through a temporary file, so a reader never sees half a file.
velquinor::Result<void> write_file(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    fs::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return velquinor::fail("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) return velquinor::fail("cannot replace " + path.string() + ": " + ec.message());
    return {};
}

std::pair<std::string, std::string> split_pair(const std::string& arg) {
    auto eq = arg.find('=');
    if (eq == std::string::npos) return {arg, ""};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

int usage() {
    std::cerr << "usage: velquinor_pack --output FILE.cpp [--stage DIR] [--manifest FILE] "
                 "[--define NAME=VALUE]\n"
                 "                      [--define-from NAME=PATH] --file KEY=PATH...\n";
    return 2;
}

velquinor::Result<void> run(int argc, char** argv) {
    fs::path output, stage, manifest;
    std::map<std::string, std::string> defines;
    std::map<std::string, fs::path> files;  // ordered by key, so the output is stable
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) return velquinor::fail("missing value after " + flag);
        std::string value = argv[++i];
        if (flag == "--output") {
            output = value;
        } else if (flag == "--stage") {
            stage = value;
        } else if (flag == "--manifest") {
            manifest = value;
        } else if (flag == "--define") {
            defines.insert(split_pair(value));
        } else if (flag == "--define-from") {
            auto [name, path] = split_pair(value);
            auto text = read_file(path);
            if (!text) return velquinor::Unexpected(text.error());
            defines[name] = *text;
        } else if (flag == "--file") {
            auto [key, path] = split_pair(value);
            if (key.empty() || key.front() == '/' || path.empty())
                return velquinor::fail("--file wants KEY=PATH with a relative key, not '" + value + "'");
            if (!files.emplace(key, path).second)
                return velquinor::fail("the key '" + key + "' is given twice");
        } else {
            return velquinor::fail("unknown option " + flag);
        }
    }
    if (output.empty()) return velquinor::fail("no --output given");
    if (!files.contains("index.html"))
        return velquinor::fail("the content has no index.html, the page every unknown path falls back to");

    // The stage shows this package only: nothing left from an earlier content folder.
    if (!stage.empty()) fs::remove_all(stage);

    std::vector<PackagedEntry> entries;
    std::string manifest_text;
    for (const auto& [key, path] : files) {
        auto text = read_file(path);
        if (!text) return velquinor::Unexpected(text.error());
        std::string served = std::move(*text);
        std::vector<std::string> hashes;
        if (key.ends_with(".html")) {
            served = velquinor::tools::fill_markers(std::move(served), defines);
            if (auto left = served.find("@VELQUINOR_"); left != std::string::npos)
                return velquinor::fail(key + ": marker without a value: " + served.substr(left, 40));
            // Served documents are UTF-8; a hash over bytes the engine would
            // decode differently would never match.
            if (!velquinor::tools::is_valid_utf8(served)) return velquinor::fail(key + " is not valid UTF-8");
            auto prepared = velquinor::tools::prepare_html(served);
            served = std::move(prepared.text);
            hashes = std::move(prepared.script_hashes);
        }
        if (!stage.empty()) {
            if (auto written = write_file(stage / key, served); !written) return written;
        }
        manifest_text += "/" + key + " " + std::to_string(served.size());
        for (const auto& h : hashes) manifest_text += " " + h;
        manifest_text += "\n";
        entries.push_back({"/" + key, std::move(served), std::move(hashes)});
    }
    if (!manifest.empty()) {
        if (auto written = write_file(manifest, manifest_text); !written) return written;
    }
    return write_file(output, velquinor::tools::emit_cpp(entries));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    try {
        if (auto done = run(argc, argv); !done) {
            std::cerr << "velquinor_pack: " << done.error().text << "\n";
            return 1;
        }
    } catch (const std::exception& e) {  // filesystem errors
        std::cerr << "velquinor_pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
