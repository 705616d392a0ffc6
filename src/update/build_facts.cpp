/*
 * Maps installer kinds to their names and back, and reports the system and architecture this code
 * was compiled for. The lookup by name goes through the enum overload of installer_kind_name, so
 * both directions share one set of names.
 */
#include "update/build_facts.hpp"

namespace velquinor::update {

std::string_view installer_kind_name(InstallerKind kind) noexcept {
    switch (kind) {
        case InstallerKind::Deb:
            return "deb";
        case InstallerKind::Rpm:
            return "rpm";
        case InstallerKind::AppImage:
            return "appimage";
        case InstallerKind::Msi:
            return "msi";
        case InstallerKind::Nsis:
            return "nsis";
    }
    return "unknown";
}

std::string_view installer_kind_name(std::optional<InstallerKind> kind) noexcept {
    return kind ? installer_kind_name(*kind) : "unknown";
}

std::optional<InstallerKind> installer_kind_from_name(std::string_view name) noexcept {
    // A kind added to the enum must be added to this list too, or its name is not recognised. The
    // match is exact: "deb" gives Deb, while "DEB" and "unknown" give none.
    for (InstallerKind k : {InstallerKind::Deb, InstallerKind::Rpm, InstallerKind::AppImage,
                            InstallerKind::Msi, InstallerKind::Nsis})
        if (installer_kind_name(k) == name) return k;
    return std::nullopt;
}

Result<std::string_view> current_target() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "windows";
#else
    return fail("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
#endif
}

// Chosen by compiler macros, so it names the build and not the machine: a 32-bit x86 build on a
// 64-bit system answers "x86".
Result<std::string_view> current_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
    return fail("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
}

}  // namespace velquinor::update
