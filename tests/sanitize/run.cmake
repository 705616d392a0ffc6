# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of their own, and run so that the first finding fails them.
#
#   cmake -DSOURCE_DIR=<tree> -DBINARY_DIR=<folder> [-DJOBS=n] [-DGENERATOR=...]
#         [-DE2E_PYTHON=<python> -DAPP_HOST=<host> -DROOT_HOST=<host>] -P run.cmake
#
# Built: every unit test program (the targets named *_test) and velquinor-url,
# which the differential test against Node runs. With E2E_PYTHON, also the
# shell itself, which then goes through a few end-to-end tests: start-up, the
# boot page on to the game entry page, refused navigations, a tray hide and
# Open cycle, the update check against bad answers, Quit from the tray.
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
    -DVELQUINOR_BUILD_TESTS=ON -DVELQUINOR_BUILD_BENCH=OFF -DVELQUINOR_BUILD_WINDOWS=OFF
    -DVELQUINOR_LTO=OFF)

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

if(NOT DEFINED E2E_PYTHON)
  return()
endif()
run(${CMAKE_COMMAND} --build ${BINARY_DIR} -j${JOBS} --target velquinor)
# Each report goes to a file of its own; the engine's own libraries are not
# built with the sanitizers, so leaks are not looked for here.
set(reports ${BINARY_DIR}/e2e-reports)
file(REMOVE_RECURSE ${reports})
file(MAKE_DIRECTORY ${reports})
set(ENV{ASAN_OPTIONS} "halt_on_error=1:abort_on_error=1:detect_leaks=0:log_path=${reports}/asan")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1:log_path=${reports}/ubsan:suppressions=${CMAKE_CURRENT_LIST_DIR}/ubsan.supp")
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
set(e2e ${SOURCE_DIR}/tests/e2e)
execute_process(
  COMMAND ${E2E_PYTHON} ${e2e}/sandbox.py --app-host ${APP_HOST} --root-host ${ROOT_HOST} --keep ${BINARY_DIR}
          -- ${E2E_PYTHON} -m pytest -p no:cacheprovider -q -rfE
             ${e2e}/test_startup.py ${e2e}/test_boot.py ${e2e}/test_navigation.py ${e2e}/test_tray.py
             ${e2e}/test_update.py
             -k "normal_start or any_probe_answer or refused or quit_while_hidden or close_request_hides_and_activate_shows or (answer_ends_in_its_log_lines and (500 or huge or deep))"
             --velquinor=${BINARY_DIR}/src/velquinor --artifacts=${BINARY_DIR}/e2e-artifacts
  WORKING_DIRECTORY ${BINARY_DIR}
  RESULT_VARIABLE status)
file(GLOB found ${reports}/*)
foreach(report IN LISTS found)
  file(READ ${report} text)
  message("${report}:\n${text}")
endforeach()
if(NOT status EQUAL 0 OR found)
  message(FATAL_ERROR "the sanitized shell failed its end-to-end tests or reported a finding")
endif()
