# Build-time settings of the shell. An operator builds for their own portal with
#   cmake -DVELQUINOR_PORTAL_APP_HOST=app.example.com -DVELQUINOR_PORTAL_ROOT_HOST=example.com
# The hosts end up in a policy header, a page script and URLs, so only plain
# lower-case DNS names pass.

set(VELQUINOR_PORTAL_APP_HOST "app.velquinor.test" CACHE STRING "Host name of the portal's application site")
set(VELQUINOR_PORTAL_ROOT_HOST "velquinor.test" CACHE STRING "Apex host name of the portal")
file(READ "${CMAKE_CURRENT_LIST_DIR}/../keys/update.pub.b64" _velquinor_default_pubkey)
string(STRIP "${_velquinor_default_pubkey}" _velquinor_default_pubkey)
set(VELQUINOR_UPDATE_PUBKEY "${_velquinor_default_pubkey}" CACHE STRING
    "Base64 of the minisign public key that signs update packages")
set(VELQUINOR_CONTENT_DIR "${CMAKE_CURRENT_LIST_DIR}/../frontend" CACHE PATH
    "Folder whose files become the packaged local content")
get_filename_component(VELQUINOR_CONTENT_DIR "${VELQUINOR_CONTENT_DIR}" ABSOLUTE)

function(velquinor_check_host name value)
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  if(NOT value MATCHES "^${label}(\\.${label})*$")
    message(FATAL_ERROR "${name}='${value}' is not a host name: use dot-separated labels of "
                        "lower-case letters, digits and inner hyphens, without port or trailing dot.")
  endif()
  string(REPLACE "." ";" labels "${value}")
  foreach(l IN LISTS labels)
    string(LENGTH "${l}" n)
    if(n GREATER 63)
      message(FATAL_ERROR "${name}='${value}': the label '${l}' is longer than 63 characters.")
    endif()
  endforeach()
endfunction()

velquinor_check_host(VELQUINOR_PORTAL_APP_HOST "${VELQUINOR_PORTAL_APP_HOST}")
velquinor_check_host(VELQUINOR_PORTAL_ROOT_HOST "${VELQUINOR_PORTAL_ROOT_HOST}")
string(LENGTH "${VELQUINOR_PORTAL_ROOT_HOST}" _root_len)
string(LENGTH "${VELQUINOR_PORTAL_APP_HOST}" _app_len)
math(EXPR _prefix_len "${_app_len} - ${_root_len} - 1")
set(_is_sub FALSE)
if(_prefix_len GREATER 0)
  string(SUBSTRING "${VELQUINOR_PORTAL_APP_HOST}" ${_prefix_len} -1 _tail)
  if(_tail STREQUAL ".${VELQUINOR_PORTAL_ROOT_HOST}")
    set(_is_sub TRUE)
  endif()
endif()
if(NOT _is_sub)
  message(FATAL_ERROR "VELQUINOR_PORTAL_APP_HOST='${VELQUINOR_PORTAL_APP_HOST}' must be a sub-domain "
                      "of VELQUINOR_PORTAL_ROOT_HOST='${VELQUINOR_PORTAL_ROOT_HOST}'.")
endif()

string(LENGTH "${VELQUINOR_UPDATE_PUBKEY}" _pk_len)
if(NOT _pk_len EQUAL 152 OR NOT VELQUINOR_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELQUINOR_UPDATE_PUBKEY must be the 152-character Base64 text of a minisign public key file.")
endif()
