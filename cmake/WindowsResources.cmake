# The resources of the Windows programs, made at build time: the icon (from
# the same rendered emblem as the Linux icons), version information and the
# application manifest.

find_program(VELQUINOR_MAGICK convert REQUIRED)  # ImageMagick, for the .ico
set(_win_gen ${CMAKE_BINARY_DIR}/generated/windows)
set(VELQUINOR_ICO ${_win_gen}/velquinor.ico CACHE INTERNAL "The Windows programs' icon")
set(_ico_inputs)
foreach(_size 16 24 32 48 64 128 256)
  list(APPEND _ico_inputs ${VELQUINOR_ICON_DIR}/${_size}x${_size}/com.tarnwick.velquinor.png)
endforeach()
add_custom_command(
  OUTPUT ${VELQUINOR_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_win_gen}
  COMMAND ${VELQUINOR_MAGICK} ${_ico_inputs} ${VELQUINOR_ICO}
  DEPENDS ${_ico_inputs} velquinor_icons
  COMMENT "Making the Windows icon"
  VERBATIM)
add_custom_target(velquinor_windows_icon DEPENDS ${VELQUINOR_ICO})

set(VELQUINOR_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(VELQUINOR_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VELQUINOR_MANIFEST ${_win_gen}/velquinor.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/velquinor.manifest ${VELQUINOR_MANIFEST} @ONLY)

# velquinor_windows_resources(<target> <internal name> <description>)
function(velquinor_windows_resources target internal_name description)
  set(VELQUINOR_INTERNAL_NAME ${internal_name})
  set(VELQUINOR_FILE_DESCRIPTION ${description})
  set(_rc ${_win_gen}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/velquinor.rc.in ${_rc} @ONLY)
  set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS "${VELQUINOR_ICO};${VELQUINOR_MANIFEST}")
  target_sources(${target} PRIVATE ${_rc})
  add_dependencies(${target} velquinor_windows_icon)
endfunction()
