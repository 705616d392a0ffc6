// Until the Win32 backend lands: a backend that cannot start.
#include "platform/backend.hpp"

namespace velquinor::platform {

std::unique_ptr<Backend> make_backend() { return nullptr; }

}  // namespace velquinor::platform
