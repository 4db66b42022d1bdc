# Sorvel::V8 -- the one way a package reaches V8 (V8 10.2 as shipped inside
# Debian's libnode: headers in /usr/include/node, library libnode.so).
#
#   sorvel_package(zu3x ... DEPENDS ... Sorvel::V8)
#
# The headers come in as system headers, so their warnings do not trip
# -Werror.  libnode is built without run-time type information, so the
# vptr check of the undefined-behaviour sanitizer cannot work with it: code
# that calls V8's virtual functions would need V8's typeinfo, and libnode
# binds to the program's own (checked) copies of standard templates such as
# shared_ptr's control block, which then see objects without typeinfo (the
# report comes from libnode's own static initialisers, in every program that
# links it).  The check is therefore off for the whole sanitized build and
# the fuzzing build.  Thread-sanitizer
# reports from inside libnode are suppressed by the V8 test set-up
# (zu3u_v8testutil).
find_path(SORVEL_V8_INCLUDE_DIR v8.h PATHS /usr/include/node NO_DEFAULT_PATH)
find_library(SORVEL_V8_LIBRARY NAMES node)
if(NOT SORVEL_V8_INCLUDE_DIR OR NOT SORVEL_V8_LIBRARY)
  message(FATAL_ERROR "V8 not found: install libnode-dev (scripts/install-deps)")
endif()

file(STRINGS ${SORVEL_V8_INCLUDE_DIR}/v8-version.h sorvel_v8_major
     REGEX "#define V8_MAJOR_VERSION [0-9]+")
file(STRINGS ${SORVEL_V8_INCLUDE_DIR}/v8-version.h sorvel_v8_minor
     REGEX "#define V8_MINOR_VERSION [0-9]+")
string(REGEX MATCH "[0-9]+$" sorvel_v8_major "${sorvel_v8_major}")
string(REGEX MATCH "[0-9]+$" sorvel_v8_minor "${sorvel_v8_minor}")
if(NOT "${sorvel_v8_major}.${sorvel_v8_minor}" STREQUAL "10.2")
  message(WARNING "V8 ${sorvel_v8_major}.${sorvel_v8_minor} found; the script engine is written for 10.2")
endif()

add_library(Sorvel::V8 INTERFACE IMPORTED GLOBAL)
set_target_properties(Sorvel::V8 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${SORVEL_V8_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${SORVEL_V8_LIBRARY}")
if(SORVEL_SANITIZE STREQUAL "address" OR SORVEL_FUZZ)
  add_compile_options(-fno-sanitize=vptr)
endif()

# V8's inspector header (third_party/v8-inspector, vendored by
# scripts/fetch-v8-inspector): only the debugger's source includes it.  It
# must come from exactly the installed V8.
file(STRINGS ${SORVEL_V8_INCLUDE_DIR}/v8-version.h sorvel_v8_version_lines
     REGEX "#define V8_(MAJOR_VERSION|MINOR_VERSION|BUILD_NUMBER|PATCH_LEVEL) [0-9]+")
set(sorvel_v8_full_version "")
foreach(part MAJOR_VERSION MINOR_VERSION BUILD_NUMBER PATCH_LEVEL)
  foreach(line IN LISTS sorvel_v8_version_lines)
    if(line MATCHES "#define V8_${part} ([0-9]+)")
      list(APPEND sorvel_v8_full_version ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
list(JOIN sorvel_v8_full_version "." sorvel_v8_full_version)
set(SORVEL_V8_INSPECTOR_DIR ${CMAKE_CURRENT_LIST_DIR}/../third_party/v8-inspector)
if(NOT EXISTS ${SORVEL_V8_INSPECTOR_DIR}/SOURCE OR NOT EXISTS ${SORVEL_V8_INSPECTOR_DIR}/v8-inspector.h)
  message(FATAL_ERROR "third_party/v8-inspector is missing: run scripts/fetch-v8-inspector")
endif()
file(STRINGS ${SORVEL_V8_INSPECTOR_DIR}/SOURCE sorvel_v8_inspector_version REGEX "^v8-version: ")
string(REGEX REPLACE "^v8-version: " "" sorvel_v8_inspector_version "${sorvel_v8_inspector_version}")
if(NOT sorvel_v8_inspector_version STREQUAL sorvel_v8_full_version)
  message(FATAL_ERROR "third_party/v8-inspector holds the inspector header of V8 "
    "${sorvel_v8_inspector_version}, but the installed V8 is ${sorvel_v8_full_version}: "
    "run scripts/fetch-v8-inspector (or scripts/install-deps) to vendor the matching one")
endif()
add_library(Sorvel::V8Inspector INTERFACE IMPORTED GLOBAL)
set_target_properties(Sorvel::V8Inspector PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${SORVEL_V8_INSPECTOR_DIR}"
  INTERFACE_LINK_LIBRARIES Sorvel::V8)
