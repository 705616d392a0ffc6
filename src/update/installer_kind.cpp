// The one part of the build facts that differs between the shells of a build:
// compiled once per installer kind (cmake/Shell.cmake), with
// VELQUINOR_INSTALLER_KIND set to "deb", ... or empty for a plain build.
#include "update/build_facts.hpp"

namespace velquinor::update {

std::optional<InstallerKind> current_installer_kind() noexcept {
    return installer_kind_from_name(VELQUINOR_INSTALLER_KIND);
}

}  // namespace velquinor::update
