# Turns the core default command sets (src/permissions/default_sets.txt) into
# the compiled-in list of allowed command keys.
#
#   cmake -DINPUT=default_sets.txt -DOUTPUT=default_keys.cpp -P generate.cmake
#
# Each line names a set, its facility and the facility's commands; the keys
# keep the order of the file. A malformed line, a key that is not plain
# lower-case words or a key listed twice fails the build.
cmake_minimum_required(VERSION 3.25)

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "generate.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()

file(STRINGS "${INPUT}" _lines)
set(_keys)
set(_body "")
set(_sets 0)
foreach(_line IN LISTS _lines)
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "" OR _line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
  list(LENGTH _fields _count)
  if(_count LESS 3)
    message(FATAL_ERROR "${INPUT}: a set needs a name, a facility and at least one command: '${_line}'")
  endif()
  list(POP_FRONT _fields _set _facility)
  if(NOT _set MATCHES "^core:[a-z]+:default$")
    message(FATAL_ERROR "${INPUT}: '${_set}' is not a core default set name")
  endif()
  math(EXPR _sets "${_sets} + 1")
  foreach(_command IN LISTS _fields)
    set(_key "plugin:${_facility}|${_command}")
    if(NOT _key MATCHES "^plugin:[a-z_]+\\|[a-z_]+$")
      message(FATAL_ERROR "${INPUT}: '${_key}' is not a command key")
    endif()
    if(_key IN_LIST _keys)
      message(FATAL_ERROR "${INPUT}: '${_key}' is listed twice")
    endif()
    list(APPEND _keys "${_key}")
    string(APPEND _body "    \"${_key}\",\n")
  endforeach()
endforeach()
list(LENGTH _keys _key_count)

file(WRITE "${OUTPUT}.tmp"
"// Generated from default_sets.txt by tools/permissions/generate.cmake. Do not edit.
#include \"permissions/default_keys.hpp\"

#include <array>

namespace velquinor::permissions {

namespace {
// ${_sets} sets, ${_key_count} commands.
constexpr std::array<std::string_view, ${_key_count}> kKeys = {
${_body}};
}  // namespace

std::span<const std::string_view> default_allowed_keys() { return kKeys; }

}  // namespace velquinor::permissions
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
