# sorvel_package(<name>
#                COMPONENTS <comp>...      # file pairs <name>_<comp>.h/.cpp
#                [DEPENDS <pkg>...]        # packages (or other targets) this one uses
#                [LIBS <lib>...]           # outside libraries the package links
#                [TEST_LIBS <lib>...]      # extra libraries for the test executable only
#                [NO_UNITY_TESTS]          # compile the tests one file per unit (see below)
#                [NO_UNITY_SOURCES]        # compile the library one source per unit (see below)
#                [ALONE <comp>...]         # components whose sources stay out of the batches (see below)
#                [PROGRAM <program>])      # a program's own copy of a package (see below)
#
# Declares one package: a static library named after the package, its folder
# on the include path of everything that depends on it, and one test
# executable <name>.t built from the <name>_<comp>.t.cpp files that exist,
# registered with CTest.
#
# A program's own copy (PROGRAM <program>, in apps/<program>/<name>/) of a
# package whose name Sorvel's packages use too: its targets are
# <program>_<name>, <program>_<name>.t and the test <program>_<name>, and
# its headers are included as <<program>/<name>/<name>_<comp>.h> (apps/ is
# the include folder it gives its dependents, never its own folder), so
# that <name>_<comp>.h keeps meaning Sorvel's header in every unit, the
# program's included.
#
# Build speed (docs/build.md):
# - A package with more than one test file compiles them a few files per
#   translation unit, so that GoogleTest, GoogleMock and the package's
#   headers are read once per batch instead of once per file.  File-local
#   names (anonymous namespaces, statics) of the files of one batch must not
#   clash, and a clash is fixed by renaming, never by leaving the file out
#   of the batch.  NO_UNITY_TESTS opts a package out (for a while: say why);
#   UNITY_TESTS, which asked for batches before they were the default, is
#   still accepted.
# - A package with more than one library source compiles them
#   SORVEL_UNITY_SOURCE_BATCH to a translation unit as well, so that the headers
#   they share are read once per batch.  A batch must not change what the
#   code means: file-local functions, file-scope macros and file-scope
#   `using namespace` of one source are seen by the next.  File-local names
#   are unique within the package (a log category set by
#   KIVL_LOG_SET_CATEGORY is the exception: the build defines SORVEL_UNITY_ID
#   afresh for every source of a batch, and the category's holder is named
#   after it); scripts/unity-check lists the hazards
#   (it needs a build configured with -DSORVEL_UNITY_SOURCES=OFF).
#   NO_UNITY_SOURCES opts a package out (for a while: say why).  A source
#   that runs initialisers at start-up (a namespace-scope object with a
#   constructor, a self-registration) is named under ALONE and compiled on
#   its own: the linker takes a batch's object into a program whole, so its
#   initialisers would run wherever any file of the batch is used.
# - Every header must compile on its own.  A component's .cpp that includes
#   its own header before anything else proves that for free when it is
#   compiled alone (in a batch, only the batch's first source is); every
#   other header is compiled alone by the target <name>.headers, part of the
#   default build.  SORVEL_HEADER_CHECK_ALL compiles every header alone, the
#   full proof after header changes (docs/build.md).

option(SORVEL_HEADER_CHECK_ALL "Compile every package header alone, not only those that need it" OFF)
set(SORVEL_UNITY_BATCH 16 CACHE STRING "Test files per unity batch of the test executables")
set(SORVEL_UNITY_SOURCE_BATCH 32 CACHE STRING "Library sources per unity batch")
option(SORVEL_UNITY_SOURCES "Compile library sources in batches (OFF: one source per unit, for scripts/unity-check)" ON)

# Sets `out` to TRUE when `cpp` includes `header` before anything else:
# the first line that is not blank and not a comment is that #include.
function(sorvel_includes_own_header_first out cpp header)
  set(${out} FALSE PARENT_SCOPE)
  file(STRINGS ${cpp} lines LIMIT_COUNT 200)
  set(in_block_comment FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(in_block_comment)
      string(FIND "${line}" "*/" end)
      if(end EQUAL -1)
        continue()
      endif()
      math(EXPR end "${end} + 2")
      string(SUBSTRING "${line}" ${end} -1 line)
      string(STRIP "${line}" line)
      set(in_block_comment FALSE)
    endif()
    if(line STREQUAL "" OR line MATCHES "^//")
      continue()
    endif()
    if(line MATCHES "^/\\*")
      if(NOT line MATCHES "\\*/")
        set(in_block_comment TRUE)
      endif()
      continue()
    endif()
    if(line MATCHES "^#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]" AND CMAKE_MATCH_1 STREQUAL header)
      set(${out} TRUE PARENT_SCOPE)
    endif()
    return()
  endforeach()
endfunction()

# Adds <name>.headers: one generated translation unit per header in
# `headers`, which includes that header alone (twice, to check its guard).
function(sorvel_header_check name)
  set(checks)
  foreach(header IN LISTS ARGN)
    set(check ${CMAKE_CURRENT_BINARY_DIR}/headercheck/${header}.alone.cpp)
    file(CONFIGURE OUTPUT ${check} @ONLY CONTENT
"// Header self-containment check of package @name@ (cmake/SorvelPackage.cmake).
// This file includes @header@ and nothing else.  If it does not compile,
// @header@ uses something that it neither includes nor forward-declares
// itself and so leans on whoever includes it first: add the missing
// #include (or a forward declaration) to @header@.
#include <@header@>
#include <@header@>
")
    list(APPEND checks ${check})
  endforeach()
  add_library(${name}.headers OBJECT ${checks})
  target_link_libraries(${name}.headers PRIVATE ${name})
  # Only the parse matters: no optimisation, no debug info.
  target_compile_options(${name}.headers PRIVATE -O0 -g0)
endfunction()

# Adds `sources` to `target` compiled `size` to a translation unit: generated
# batch files that include them one after another, each after a fresh
# SORVEL_UNITY_ID.  A batch names its sources by their path under the source
# root (or the build root, for generated sources), found through -iquote, so
# its text is the same in every clone: the compiler cache then finds a
# batch's result directly, from the batch and its includes, without running
# the preprocessor first, both in a clone at another path and in a first
# build that only stores (docs/build.md).
function(sorvel_unity_batches target size)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches)
  set(index 0)
  set(count 0)
  set(text "")
  set(batches)
  set(roots)
  list(LENGTH ARGN total)
  foreach(source IN LISTS ARGN)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" NORMALIZE in_build)
    if(in_build)
      set(root ${PROJECT_BINARY_DIR})
    else()
      set(root ${PROJECT_SOURCE_DIR})
    endif()
    list(APPEND roots ${root})
    file(RELATIVE_PATH path ${root} ${source})
    string(MD5 id "${path}")
    string(APPEND text "#undef SORVEL_UNITY_ID\n#define SORVEL_UNITY_ID unity_${id}\n#include \"${path}\"\n\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL size OR total EQUAL 0)
      set(batch ${dir}/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} @ONLY CONTENT
           "// Generated by cmake/SorvelPackage.cmake: batch ${index} of ${target}.\n\n${text}")
      list(APPEND batches ${batch})
      math(EXPR index "${index} + 1")
      set(count 0)
      set(text "")
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${batches})
  list(REMOVE_DUPLICATES roots)
  foreach(root IN LISTS roots)
    target_compile_options(${target} PRIVATE "SHELL:-iquote ${root}")
  endforeach()
endfunction()

function(sorvel_package name)
  cmake_parse_arguments(PARSE_ARGV 1 PKG "UNITY_TESTS;NO_UNITY_TESTS;NO_UNITY_SOURCES" "PROGRAM" "COMPONENTS;DEPENDS;LIBS;TEST_LIBS;ALONE")
  if(NOT PKG_COMPONENTS)
    message(FATAL_ERROR "package ${name}: no COMPONENTS")
  endif()
  set(target ${name})
  set(include_folder ${CMAKE_CURRENT_SOURCE_DIR})
  set(header_prefix "")
  if(PKG_PROGRAM)
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR PARENT_PATH program_folder)
    cmake_path(GET program_folder FILENAME program_name)
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME package_folder)
    if(NOT program_name STREQUAL PKG_PROGRAM OR NOT package_folder STREQUAL name)
      message(FATAL_ERROR "package ${name} of program ${PKG_PROGRAM}: belongs in apps/${PKG_PROGRAM}/${name}/")
    endif()
    set(target ${PKG_PROGRAM}_${name})
    cmake_path(GET program_folder PARENT_PATH include_folder)
    set(header_prefix "${PKG_PROGRAM}/${name}/")
  endif()
  set(sources)
  set(tests)
  set(unchecked_headers)
  foreach(comp IN LISTS PKG_COMPONENTS)
    set(stem ${CMAKE_CURRENT_SOURCE_DIR}/${name}_${comp})
    if(NOT EXISTS ${stem}.h OR NOT EXISTS ${stem}.cpp)
      message(FATAL_ERROR "package ${name}: component ${comp} needs ${name}_${comp}.h and .cpp")
    endif()
    list(APPEND sources ${stem}.cpp)
    if(EXISTS ${stem}.t.cpp)
      list(APPEND tests ${stem}.t.cpp)
    endif()
    set(first FALSE)
    if(NOT SORVEL_HEADER_CHECK_ALL)
      sorvel_includes_own_header_first(first ${stem}.cpp ${header_prefix}${name}_${comp}.h)
    endif()
    if(NOT first)
      list(APPEND unchecked_headers ${header_prefix}${name}_${comp}.h)
    endif()
  endforeach()
  # Headers in the folder that belong to no component.
  file(GLOB all_headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS all_headers)
    string(REGEX REPLACE "^${name}_(.*)\\.h$" "\\1" comp "${header}")
    if(NOT comp IN_LIST PKG_COMPONENTS)
      list(APPEND unchecked_headers ${header_prefix}${header})
    endif()
  endforeach()

  list(LENGTH sources source_count)
  if(SORVEL_UNITY_SOURCES AND NOT PKG_NO_UNITY_SOURCES AND source_count GREATER 1)
    set(alone)
    foreach(comp IN LISTS PKG_ALONE)
      if(NOT comp IN_LIST PKG_COMPONENTS)
        message(FATAL_ERROR "package ${name}: ALONE names ${comp}, not a component")
      endif()
      list(APPEND alone ${CMAKE_CURRENT_SOURCE_DIR}/${name}_${comp}.cpp)
    endforeach()
    set(batched ${sources})
    if(alone)
      list(REMOVE_ITEM batched ${alone})
    endif()
    add_library(${target} STATIC ${alone})
    sorvel_unity_batches(${target} ${SORVEL_UNITY_SOURCE_BATCH} ${batched})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_include_directories(${target} PUBLIC ${include_folder})
  target_link_libraries(${target} PUBLIC ${PKG_DEPENDS} ${PKG_LIBS})
  sorvel_use_pch(${target} sorvel_library_pch)
  if(unchecked_headers)
    sorvel_header_check(${target} ${unchecked_headers})
    # Test-support headers (*.t.h) lean on the package's test libraries.
    if(PKG_TEST_LIBS)
      target_link_libraries(${target}.headers PRIVATE ${PKG_TEST_LIBS})
    endif()
  endif()

  if(SORVEL_BUILD_TESTS AND tests)
    list(LENGTH tests test_count)
    if(NOT PKG_NO_UNITY_TESTS AND test_count GREATER 1)
      add_executable(${target}.t)
      sorvel_unity_batches(${target}.t ${SORVEL_UNITY_BATCH} ${tests})
    else()
      add_executable(${target}.t ${tests})
    endif()
    target_link_libraries(${target}.t PRIVATE ${target} ${PKG_TEST_LIBS} GTest::gmock_main Threads::Threads)
    target_compile_options(${target}.t PRIVATE ${SORVEL_TEST_COMPILE_OPTIONS})
    sorvel_use_pch(${target}.t sorvel_test_pch)
    add_test(NAME ${target} COMMAND ${target}.t)
  endif()
endfunction()
