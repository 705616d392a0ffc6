#include "record.hpp"

namespace velquinor::standin {

Record::Record(const std::wstring& path) {
    if (path.empty()) return;
    file_ =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE)
        ::OutputDebugStringW((L"stand-in engine: cannot open the record " + path + L"\n").c_str());
}

Record::~Record() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
}

void Record::write(std::string_view what, const Json& fields) {
    std::lock_guard lock(mutex_);
    Json line;
    line["seq"] = ++seq_;
    line["what"] = what;
    for (const auto& [key, value] : fields.items()) line[key] = value;
    if (file_ == INVALID_HANDLE_VALUE) return;
    // Text from the host that is not UTF-8 has already been replaced; the
    // handler here only guards the file against anything that slipped through.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    ::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::FlushFileBuffers(file_);
}

}  // namespace velquinor::standin
