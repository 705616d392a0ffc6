# velquinor_embed(TARGET HEADER NAMESPACE WHAT INPUTS...)
#
# Embeds the INPUTS (scripts beside the calling CMakeLists.txt, or full paths)
# in TARGET as string constants, one per file, declared in HEADER (a path
# under src/) in NAMESPACE; tools/embed/embed.cmake writes them at build time.
# WHAT names them in the build's progress line.
function(velquinor_embed target header namespace what)
  set(inputs ${ARGN})
  list(TRANSFORM inputs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  string(REGEX REPLACE "\\.hpp$" ".cpp" output "${CMAKE_BINARY_DIR}/generated/${header}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${header} -DNAMESPACE=${namespace} "-DINPUTS=${inputs}"
            -P ${PROJECT_SOURCE_DIR}/tools/embed/embed.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/tools/embed/embed.cmake
    COMMENT "Embedding ${what}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
