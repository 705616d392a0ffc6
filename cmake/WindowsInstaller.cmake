# The NSIS installer of the Windows build (packaging/windows/installer.nsi),
# made by the default build: Velquinor-<version>-setup.exe in the build folder.
find_program(VELQUINOR_MAKENSIS makensis REQUIRED)
set(VELQUINOR_SETUP ${CMAKE_BINARY_DIR}/Velquinor-${PROJECT_VERSION}-setup.exe)
# The program goes in without its debugging information.
set(_shipped ${CMAKE_BINARY_DIR}/installer/velquinor.exe)
add_custom_command(
  OUTPUT ${_shipped}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/installer
  COMMAND ${CMAKE_STRIP} --strip-debug -o ${_shipped} $<TARGET_FILE:velquinor>
  DEPENDS velquinor
  COMMENT "Stripping the program for the installer"
  VERBATIM)
add_custom_command(
  OUTPUT ${VELQUINOR_SETUP}
  COMMAND ${VELQUINOR_MAKENSIS} -V2 -NOCD -DVERSION=${PROJECT_VERSION} -DEXE=${_shipped}
          -DICON=${VELQUINOR_ICO} -DOUTFILE=${VELQUINOR_SETUP}
          ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
  DEPENDS ${_shipped} ${VELQUINOR_ICO} ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
  COMMENT "Making the installer Velquinor-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${VELQUINOR_SETUP})
