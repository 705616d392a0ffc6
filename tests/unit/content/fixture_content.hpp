// Content sets made in a test: files stored as the packager stores them, and
// the records written while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packaging.hpp"
#include "platform/log.hpp"
#include "platform/types.hpp"
#include "support/log_capture.hpp"
#include "window/packaged_content.hpp"

namespace velquinor::window::testing {

using velquinor::testing::LogCapture;
using velquinor::testing::Record;

struct FixtureFile {
    std::string key;
    std::string text;
    // Defaulted, so a file can be listed as key and text alone.
    std::vector<std::string> script_hashes = {};
};

class FixtureContent {
public:
    // Runs in two passes: the strings first get their final place in owned_, then files_ is built
    // from views of them. The size is taken from the text itself, so unpack() accepts these
    // records.
    explicit FixtureContent(std::initializer_list<FixtureFile> files) {
        for (const auto& f : files) {
            Owned& o = owned_.emplace_back(Owned{f.key, f.text, f.text.size(), f.script_hashes, {}});
            // Filled after the emplace, since the views must point at the strings held in the
            // deque, not at those of the temporary.
            o.hash_views.assign(o.hashes.begin(), o.hashes.end());
        }
        for (const Owned& o : owned_)
            files_.push_back({o.key,
                              {reinterpret_cast<const unsigned char*>(o.data.data()), o.data.size()},
                              o.size,
                              o.hash_views});
    }
    // The span and its views refer to this object, which must outlive them; a copy's files_ would
    // still view the source's strings.
    std::span<const PackagedFile> files() const { return files_; }

private:
    struct Owned {
        std::string key, data;
        std::size_t size;
        std::vector<std::string> hashes;
        std::vector<std::string_view> hash_views;
    };
    std::deque<Owned> owned_;  // stable addresses for the views
    std::vector<PackagedFile> files_;
};

// Takes the first header whose name matches exactly, case included. An absent header and an empty
// one both give "", which has_header() tells apart.
inline std::string header(const platform::ContentResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return {};
}

inline bool has_header(const platform::ContentResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return true;
    return false;
}

}  // namespace velquinor::window::testing
