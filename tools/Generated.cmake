# Included at the end of src/CMakeLists.txt: the sources that the tools generate
# (tools/CMakeLists.txt) are compiled into velquinor_lib.
set(_velquinor_generated_sources
  ${CMAKE_BINARY_DIR}/generated/packaged_content.cpp
  ${CMAKE_BINARY_DIR}/generated/default_icon.cpp)
set_source_files_properties(${_velquinor_generated_sources} PROPERTIES GENERATED TRUE)
target_sources(velquinor_lib PRIVATE ${_velquinor_generated_sources})
add_dependencies(velquinor_lib velquinor_generated)
