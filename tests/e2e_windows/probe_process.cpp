// The two process functions the backend's handlers call, for the probe,
// which links the backend without the shell's own process layer.
#include <windows.h>

#include <string>

#include "platform/process.hpp"

namespace velquinor::platform {

void report_to_stderr(std::string_view text) noexcept {
    std::string line(text);
    line += '\n';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);
}

[[noreturn]] void end_process(int status) noexcept { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace velquinor::platform
