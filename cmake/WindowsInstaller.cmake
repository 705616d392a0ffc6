# The NSIS installer of the Windows build (packaging/windows/installer.nsi),
# made by the default build: Velquinor-<version>-setup.exe in the build folder.
find_program(VELQUINOR_MAKENSIS makensis REQUIRED)
set(VELQUINOR_SETUP ${CMAKE_BINARY_DIR}/Velquinor-${PROJECT_VERSION}-setup.exe)
add_custom_command(
  OUTPUT ${VELQUINOR_SETUP}
  COMMAND ${VELQUINOR_MAKENSIS} -V2 -NOCD -DVERSION=${PROJECT_VERSION} -DEXE=$<TARGET_FILE:velquinor>
          -DICON=${VELQUINOR_ICO} -DOUTFILE=${VELQUINOR_SETUP}
          ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
  DEPENDS velquinor ${VELQUINOR_ICO} ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
  COMMENT "Making the installer Velquinor-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${VELQUINOR_SETUP})
