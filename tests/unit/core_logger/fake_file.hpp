// An in-memory log file whose open, write and delete can be made to fail.
#pragma once

#include <fmt/format.h>
#include <cstdint>
#include <memory>
#include <string>

#include "core/logger.hpp"

namespace velquinor::core::testing {

struct Disk {
    bool exists = false;
    std::string content;
    std::string history;  // every byte ever appended, across rotations

    bool fail_open = false;
    bool fail_remove = false;
    // Bytes the next appends may still take before they fail (no limit when negative).
    std::int64_t space = -1;

    int opens = 0;
    int removes = 0;

    void prefill(std::size_t bytes) {
        exists = true;
        content.assign(bytes, 'x');
    }
};

class FakeFile final : public FileOps {
public:
    explicit FakeFile(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}

    Result<std::uint64_t> open() override {
        ++disk_->opens;
        if (disk_->fail_open) return fail("open refused");
        disk_->exists = true;
        open_ = true;
        return disk_->content.size();
    }

    Written append(std::string_view bytes) override {
        Written written;
        if (!open_) {
            written.error = Error{"append to a closed file"};
            return written;
        }
        written.bytes = bytes.size();
        if (disk_->space >= 0 && written.bytes > static_cast<std::size_t>(disk_->space)) {
            written.bytes = static_cast<std::size_t>(disk_->space);
            written.error = Error{"no space left"};
        }
        if (disk_->space >= 0) disk_->space -= static_cast<std::int64_t>(written.bytes);
        disk_->content.append(bytes.substr(0, written.bytes));
        disk_->history.append(bytes.substr(0, written.bytes));
        return written;
    }

    void close() noexcept override { open_ = false; }

    Result<void> remove() override {
        ++disk_->removes;
        if (open_) return fail("remove while open");
        if (disk_->fail_remove) return fail("file is in use");
        disk_->exists = false;
        disk_->content.clear();
        return {};
    }

private:
    std::shared_ptr<Disk> disk_;
    bool open_ = false;
};

// A line of exactly `bytes` bytes, the line feed included, marked with `tag`.
inline std::string line_of(std::size_t bytes, char tag) {
    std::string line(bytes - 1, tag);
    line += '\n';
    return line;
}

}  // namespace velquinor::core::testing
