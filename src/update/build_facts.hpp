// What this build tells the update server about itself: the operating system,
// the processor architecture and the kind of installer it was packaged with.
#pragma once

#include <optional>
#include <string_view>

#include "result/result.hpp"

namespace velquinor::update {

enum class InstallerKind { Deb, Rpm, AppImage, Msi, Nsis };

// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view installer_kind_name(InstallerKind kind) noexcept;
// The name used in URLs and platform keys; "unknown" for a build that was not packaged.
std::string_view installer_kind_name(std::optional<InstallerKind> kind) noexcept;
std::optional<InstallerKind> installer_kind_from_name(std::string_view name) noexcept;

struct BuildFacts {
    std::string_view target;  // "linux", "darwin" or "windows"
    std::string_view arch;    // "x86", "x86_64", "arm" or "aarch64"
    std::optional<InstallerKind> installer;
};

// The operating system's name; fails on a system the updater does not know.
Result<std::string_view> current_target();
// The architecture's name; fails on an architecture the updater does not know.
Result<std::string_view> current_arch();
// Fixed when the shell is built (installer_kind.cpp, one object per shell);
// none for a plain build.
std::optional<InstallerKind> current_installer_kind() noexcept;

}  // namespace velquinor::update
