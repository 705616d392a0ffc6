// The system seam on Windows.
#include "platform/system.hpp"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <io.h>

#include <fmt/format.h>
#include <cstdlib>

#include "platform/win32/text.hpp"

extern "C" NTSTATUS NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);

namespace velquinor::platform {

using win32::error_text;

Result<void> fill_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, bytes.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status != 0) return fail(fmt::format("the system gave no random numbers (status {:#x})", status));
        bytes = bytes.subspan(chunk);
    }
    return {};
}

SystemInfo describe_system() {
    SystemInfo info{.platform = "windows",
                    .version = "",
                    .kind = "Windows_NT",
                    .arch = "x86_64",
                    .family = "windows",
                    .eol = "\r\n",
                    .exe_extension = "exe"};
    // The real version: GetVersionEx answers what the manifest claims to support.
    RTL_OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (::RtlGetVersion(&v) == 0)
        info.version = fmt::format("{}.{}.{}", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
    return info;
}

void lower_thread_priority() noexcept {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void write_to_stream(int fd, std::string_view bytes) noexcept {
    // Straight to the handle: the C runtime's text mode would turn each line
    // feed into a carriage return and a line feed.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

// A program of the graphical subsystem starts without standard streams unless
// its starter gave it some; writes to a missing one fail harmlessly, and no
// file of ours can take its place, so there is nothing to guard.
void guard_standard_streams() noexcept {}

void set_environment_variable(const char* name, const char* value) {
    // Both the C runtime's copy (getenv) and the process's block (for the
    // web engine's processes).
    ::_putenv_s(name, value);
    ::SetEnvironmentVariableW(win32::to_wide_or_empty(name).c_str(), win32::to_wide_or_empty(value).c_str());
}

[[noreturn]] void block_thread_forever() noexcept {
    for (;;) ::Sleep(INFINITE);
}

namespace {

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

}  // namespace

Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path, std::size_t max_bytes) {
    // A folder cannot be opened as a file at all: say what it is.
    if (const DWORD attributes = ::GetFileAttributesW(win32::to_wide_or_empty(path).c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail(path + " is not a regular file");
    const HANDLE handle = ::CreateFileW(win32::to_wide_or_empty(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail("cannot open " + path + ": " + error_text(::GetLastError()));
    HandleCloser closer{handle};
    // A pipe, a console or a device is not read at all.
    BY_HANDLE_FILE_INFORMATION file{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &file) ||
        (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail(path + " is not a regular file");
    const std::string too_large = path + " is larger than " + std::to_string(max_bytes) + " bytes";
    const std::uint64_t size = (std::uint64_t{file.nFileSizeHigh} << 32) | file.nFileSizeLow;
    if (size > max_bytes) return fail(too_large);
    std::vector<std::uint8_t> bytes(max_bytes + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 20));
        if (!::ReadFile(handle, bytes.data() + got, chunk, &n, nullptr))
            return fail("cannot read " + path + ": " + error_text(::GetLastError()));
        if (n == 0) break;
        got += n;
    }
    // The file may have grown since it was measured.
    if (got > max_bytes) return fail(too_large);
    bytes.resize(got);
    bytes.shrink_to_fit();
    return bytes;
}

namespace {

class WindowsAppendFile final : public AppendFile {
public:
    explicit WindowsAppendFile(std::string path) : path_(std::move(path)) {}
    ~WindowsAppendFile() override { close(); }

    Result<std::uint64_t> open() override {
        close();
        // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction in the
        // file's place is opened itself, not followed, and refused below.
        // The sharing lets another program read the log, or delete it, while
        // the shell writes it.
        const HANDLE handle = ::CreateFileW(
            win32::to_wide_or_empty(path_).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return fail(fmt::format("cannot open the log file {}: {}", path_, error_text(::GetLastError())));
        BY_HANDLE_FILE_INFORMATION file{};
        if (!::GetFileInformationByHandle(handle, &file)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(handle);
            return fail(fmt::format("cannot open the log file {}: {}", path_, error_text(error)));
        }
        const char* refusal = nullptr;
        if ((file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            refusal = "it is a symbolic link";
        else if (::GetFileType(handle) != FILE_TYPE_DISK ||
                 (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            refusal = "not a regular file";
        else if (file.nNumberOfLinks > 1)
            refusal = "it has more than one hard link";
        if (refusal) {
            ::CloseHandle(handle);
            return fail(fmt::format("cannot open the log file {}: {}", path_, refusal));
        }
        handle_ = handle;
        return (std::uint64_t{file.nFileSizeHigh} << 32) | file.nFileSizeLow;
    }

    Written append(std::string_view bytes) override {
        Written written;
        if (handle_ == INVALID_HANDLE_VALUE) {
            written.error = Error{fmt::format("cannot write to the log file {}: not open", path_)};
            return written;
        }
        while (written.bytes < bytes.size()) {
            DWORD n = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written.bytes, 1u << 20));
            if (!::WriteFile(handle_, bytes.data() + written.bytes, chunk, &n, nullptr) || n == 0) {
                const DWORD error =
                    n == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
                written.error =
                    Error{fmt::format("cannot write to the log file {}: {}", path_, error_text(error))};
                break;
            }
            written.bytes += n;
        }
        return written;
    }

    void close() noexcept override {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    Result<void> remove() override {
        // Already gone is as good as deleted.
        if (!::DeleteFileW(win32::to_wide_or_empty(path_).c_str())) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                return fail(fmt::format("cannot delete the log file {}: {}", path_, error_text(error)));
        }
        return {};
    }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<AppendFile> make_append_file(std::string path) {
    return std::make_unique<WindowsAppendFile>(std::move(path));
}

}  // namespace velquinor::platform
