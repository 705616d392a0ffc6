# Included at the end of tools/CMakeLists.txt: the application icon in the
# sizes a desktop's icon theme (hicolor) looks for, rendered from the same
# favicon.svg the boot page uses, and that SVG itself as the scalable icon.
# Installed by cmake/Install.cmake.

set(VELQUINOR_ICON_SIZES 16 24 32 48 64 128 256 512 CACHE INTERNAL "Sizes of the installed application icon")
set(VELQUINOR_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icons CACHE INTERNAL "Rendered application icons")

set(_icon_outputs)
foreach(_size IN LISTS VELQUINOR_ICON_SIZES)
  set(_out ${VELQUINOR_ICON_DIR}/${_size}x${_size}/com.tarnwick.velquinor.png)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELQUINOR_ICON_DIR}/${_size}x${_size}
    COMMAND ${VELQUINOR_RSVG_CONVERT} --width ${_size} --height ${_size} --format png
            --output ${_out} ${CMAKE_BINARY_DIR}/generated/emblem/favicon.svg
    DEPENDS ${CMAKE_BINARY_DIR}/generated/emblem/favicon.svg
    COMMENT "Rendering the ${_size}x${_size} application icon"
    VERBATIM)
  list(APPEND _icon_outputs ${_out})
endforeach()
add_custom_command(
  OUTPUT ${VELQUINOR_ICON_DIR}/scalable/com.tarnwick.velquinor.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/generated/emblem/favicon.svg
          ${VELQUINOR_ICON_DIR}/scalable/com.tarnwick.velquinor.svg
  DEPENDS ${CMAKE_BINARY_DIR}/generated/emblem/favicon.svg
  COMMENT "Copying the scalable application icon"
  VERBATIM)
list(APPEND _icon_outputs ${VELQUINOR_ICON_DIR}/scalable/com.tarnwick.velquinor.svg)

add_custom_target(velquinor_icons ALL DEPENDS ${_icon_outputs})
