/*
 * Copies a packaged record's bytes into a string once their count matches the size recorded beside
 * them.
 */
#include "window/unpack.hpp"

namespace velquinor::window {

Result<std::string> unpack(const PackagedFile& file) {
    if (file.data.size() != file.size)
        return fail("the packaged file " + std::string(file.key) + " is not stored whole");
    return std::string(reinterpret_cast<const char*>(file.data.data()), file.data.size());
}

}  // namespace velquinor::window
