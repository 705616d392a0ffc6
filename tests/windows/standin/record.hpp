// The record: one JSON object per line, {"seq": n, "what": ..., fields...},
// appended to the file and on disk before the call that made it returns, so a
// test can read it while the host runs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velquinor::standin {

using Json = nlohmann::ordered_json;

class Record {
public:
    // An empty path keeps no record.
    explicit Record(const std::wstring& path);
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record();

    void write(std::string_view what, const Json& fields = Json::object());

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::uint64_t seq_ = 0;
    std::mutex mutex_;
};

}  // namespace velquinor::standin
