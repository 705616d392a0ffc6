# The shells one build makes. They share the rooms' libraries (src/*) and
# main.cpp's object; only two small parts differ between them, each an object
# library the shell links:
#
#   velquinor_add_content(<name> CONTENT_DIR <folder> OUTPUT_DIR <folder>)
#       the local content packaged from <folder>: packaged_content.cpp, written
#       by velquinor_pack into OUTPUT_DIR with the staged files (content/) and
#       their list (content_manifest.txt)
#   velquinor_add_installer_kind(<name> KIND <kind>)
#       the installer kind the update check reports: empty (a plain build,
#       "unknown") or one of VELQUINOR_INSTALLER_KINDS
#   velquinor_add_shell(<target> CONTENT <name> INSTALLER_KIND <name> [OUTPUT_DIR <folder>])
#       the executable, named velquinor, in OUTPUT_DIR (else the calling
#       folder's build folder)
#
# A unit test that needs this build's content or installer kind links
# velquinor_content or velquinor_installer_kind (src/CMakeLists.txt) the same way.

set(VELQUINOR_INSTALLER_KINDS deb rpm appimage msi nsis)

function(velquinor_add_content name)
  cmake_parse_arguments(ARG "" "CONTENT_DIR;OUTPUT_DIR" "" ${ARGN})
  get_filename_component(dir "${ARG_CONTENT_DIR}" ABSOLUTE)
  set(out "${ARG_OUTPUT_DIR}")
  # Made by tools/CMakeLists.txt (target velquinor_generated).
  set(emblem ${CMAKE_BINARY_DIR}/generated/emblem)

  # The content set: every file of the folder except the emblem sources under
  # art/ and hidden files, plus the generated icons where the folder has none
  # of its own.
  file(GLOB_RECURSE files RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*)
  list(FILTER files EXCLUDE REGEX "^art/|(^|/)\\.")
  set(pack_files)
  set(pack_depends)
  foreach(f IN LISTS files)
    list(APPEND pack_files --file "${f}=${dir}/${f}")
    list(APPEND pack_depends ${dir}/${f})
  endforeach()
  foreach(icon IN ITEMS favicon.svg apple-touch-icon.png)
    if(NOT icon IN_LIST files)
      list(APPEND pack_files --file "${icon}=${emblem}/${icon}")
      list(APPEND pack_depends ${emblem}/${icon})
    endif()
  endforeach()

  # Make does not rerun a command whose arguments changed, so the arguments that
  # can change with the configuration go through a file that changes with them.
  set(site "https://${VELQUINOR_PORTAL_APP_HOST}")
  file(CONFIGURE OUTPUT ${out}/content_inputs.txt CONTENT "site=${site}\ncontent=${dir}\nfiles=${files}\n")

  add_custom_command(
    OUTPUT ${out}/packaged_content.cpp ${out}/content_manifest.txt
    COMMAND velquinor_pack --output ${out}/packaged_content.cpp --stage ${out}/content
            --manifest ${out}/content_manifest.txt --define "VELQUINOR_SITE=${site}"
            --define-from "VELQUINOR_EMBLEM_PATH=${emblem}/emblem_path.svg" ${pack_files}
    DEPENDS velquinor_pack ${pack_depends} ${emblem}/emblem_path.svg ${out}/content_inputs.txt
    COMMENT "Packaging the local content from ${dir}"
    VERBATIM)
  add_library(${name} OBJECT ${out}/packaged_content.cpp)
  add_dependencies(${name} velquinor_generated)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

function(velquinor_add_installer_kind name)
  cmake_parse_arguments(ARG "" "KIND" "" ${ARGN})
  if(NOT "${ARG_KIND}" STREQUAL "" AND NOT ARG_KIND IN_LIST VELQUINOR_INSTALLER_KINDS)
    list(JOIN VELQUINOR_INSTALLER_KINDS ", " kinds)
    message(FATAL_ERROR "installer kind '${ARG_KIND}' of ${name}: must be empty or one of ${kinds}.")
  endif()
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/src/update/installer_kind.cpp)
  target_compile_definitions(${name} PRIVATE "VELQUINOR_INSTALLER_KIND=\"${ARG_KIND}\"")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

function(velquinor_add_shell target)
  cmake_parse_arguments(ARG "" "CONTENT;INSTALLER_KIND;OUTPUT_DIR" "" ${ARGN})
  add_executable(${target} $<TARGET_OBJECTS:velquinor_main>)
  target_link_libraries(${target} PRIVATE ${ARG_CONTENT} ${ARG_INSTALLER_KIND} velquinor_core)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME velquinor)
  if(VELQUINOR_LTO AND NOT VELQUINOR_WINDOWS)
    target_link_options(${target} PRIVATE -flto=auto)
  endif()
  if(ARG_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  endif()
endfunction()
