# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of their own, and run so that the first finding fails them.
#
#   cmake -DSOURCE_DIR=<tree> -DBINARY_DIR=<folder> [-DJOBS=n] [-DGENERATOR=...] -P run.cmake
#
# Built: every unit test program (the targets named *_test) and velquinor-url,
# which the differential test against Node runs.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR BINARY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT DEFINED JOBS)
  cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
endif()
if(NOT DEFINED GENERATOR)
  set(GENERATOR "Unix Makefiles")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}")
  endif()
endfunction()

set(flags "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_C_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"
    -DVELQUINOR_BUILD_TESTS=ON -DVELQUINOR_BUILD_BENCH=OFF)

# The unit test programs, by the project's naming.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target help
                OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the targets of ${BINARY_DIR}")
endif()
string(REGEX MATCHALL "[A-Za-z0-9_]+_test(\n|:)" found "${help}")
set(targets velquinor-url)
foreach(name IN LISTS found)
  string(REGEX REPLACE "(\n|:)$" "" name "${name}")
  list(APPEND targets ${name})
endforeach()
list(REMOVE_DUPLICATES targets)
message(STATUS "sanitized build of: ${targets}")
run(${CMAKE_COMMAND} --build ${BINARY_DIR} -j${JOBS} --target ${targets})

# halt_on_error: the first report ends the program with a failure.
set(ENV{ASAN_OPTIONS} "halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1")
set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
# The page script test runs under Node: nothing of ours to sanitize there.
run(ctest --test-dir ${BINARY_DIR} -L unit -E "^boot_page_script$" -j${JOBS} --output-on-failure --timeout 600)
