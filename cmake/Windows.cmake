# What the Windows build stands on instead of Debian's libraries.

# One self-contained program: the C++ runtime, libgcc and winpthreads are
# linked in, so it imports only DLLs every Windows 10/11 machine has.
add_link_options(-static -static-libgcc -static-libstdc++)
# The Windows build ships as the NSIS installer, which the update check reports.
set(VELQUINOR_INSTALLER_KIND "nsis" CACHE STRING "Installer kind the updater reports")

# Unicode Win32 API and no min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# nlohmann-json and fmt are header-only here. Their Debian headers are reached
# through a folder that holds only them, never through the host's /usr/include.
set(_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_headers})
foreach(_dir IN ITEMS nlohmann fmt)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: install nlohmann-json3-dev and libfmt-dev")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_headers}/${_dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_headers}
                                                              INTERFACE_INCLUDE_DIRECTORIES ${_headers})
add_library(fmt::fmt-header-only INTERFACE IMPORTED)
set_target_properties(fmt::fmt-header-only PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_headers}
                                                      INTERFACE_INCLUDE_DIRECTORIES ${_headers}
                                                      INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# The generators (tools/) run on the build machine: a Linux build of this tree
# exports them to host-tools.cmake.
set(VELQUINOR_HOST_TOOLS "" CACHE FILEPATH "host-tools.cmake of a Linux build of this tree")
if(NOT EXISTS "${VELQUINOR_HOST_TOOLS}")
  message(FATAL_ERROR "Set VELQUINOR_HOST_TOOLS to the host-tools.cmake a Linux build of this tree writes "
                      "(build/host-tools.cmake after `cmake --build build`).")
endif()
include(${VELQUINOR_HOST_TOOLS})

# Programs run under Wine: the unit tests through ctest, and anything else that
# names the emulator.
find_program(VELQUINOR_WINE wine)
if(VELQUINOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine/run.sh --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
