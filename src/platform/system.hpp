// What the operating system gives the rooms above the seam: random bytes, a
// description of itself, the standard streams, files opened the careful way.
// src/platform/posix/ implements it for Linux, src/platform/win32/ for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace velquinor::platform {

// Fills `bytes` from the system's cryptographic random source.
Result<void> fill_random(std::span<std::uint8_t> bytes);

// The system as pages see it (the os facility).
struct SystemInfo {
    std::string platform;       // "linux", "windows"
    std::string version;        // kernel release, or Windows major.minor.build
    std::string kind;           // "Linux", "Windows_NT"
    std::string arch;           // "x86_64", "aarch64", ...
    std::string family;         // "unix", "windows"
    std::string eol;            // "\n", "\r\n"
    std::string exe_extension;  // "", "exe"
};
SystemInfo describe_system();

// Lowers the calling thread's scheduling priority a little; best effort.
void lower_thread_priority() noexcept;

// Writes all of `bytes` to the descriptor (1 standard output, 2 standard
// error), giving up at the first error. A pipe whose reader is gone never ends
// the process.
void write_to_stream(int fd, std::string_view bytes) noexcept;

// Gives standard input, output and error a harmless stand-in where the process
// was started without them, so that no file the process opens takes their place.
void guard_standard_streams() noexcept;

// Sets an environment variable of this process (UTF-8 name and value).
void set_environment_variable(const char* name, const char* value);

// Blocks the calling thread for good (while another thread ends the process).
[[noreturn]] void block_thread_forever() noexcept;

// A regular file's bytes, at most `max_bytes` of them. Never blocks on a FIFO
// or a device; errors name the path ("cannot open …", "… is not a regular
// file", "… is larger than N bytes").
Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path, std::size_t max_bytes);

// A file written only at its end: the log file. Opening refuses a link in the
// file's place, a file with a second name and anything but a regular file,
// and leaves the file to its owner alone.
class AppendFile {
public:
    struct Written {
        std::size_t bytes = 0;       // written before any failure
        std::optional<Error> error;  // set when not all bytes were written
    };

    virtual ~AppendFile() = default;
    // Opens the file for appending, creating it if it does not exist; returns its size.
    virtual Result<std::uint64_t> open() = 0;
    virtual Written append(std::string_view bytes) = 0;
    virtual void close() noexcept = 0;
    // Deletes the (closed) file.
    virtual Result<void> remove() = 0;
};

// The real file at `path`.
std::unique_ptr<AppendFile> make_append_file(std::string path);

}  // namespace velquinor::platform
