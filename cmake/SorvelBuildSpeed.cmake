# What keeps a clean build and a CI run short (docs/build.md): cheaper debug
# info and optimisation in the tests, the compiler cache shared between clones, mold as the
# linker.
# Each falls back to the plain tool chain when its tool is missing.

# -- Optimisation and debug info of the libraries and programs ---------------
# The test build compiles the libraries at -O1 plus the two parts of -O2 that
# change what the compiler may assume or warn about: strict aliasing (and its
# -Wstrict-aliasing) and value-range propagation (which -Warray-bounds needs).
# The rest of -O2 (small-function inlining, GCSE, scheduling, IPA) makes
# faster code, which tests do not need, at a sixth of a library unit's
# compile.  Release builds keep their own -O3.  Empty gives -O2.  Clang has
# no value-range pass to ask for (-ftree-vrp is an error with -Werror
# there): its bounds warnings come from the front end, whatever the level.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(sorvel_library_optimization_default "-O1 -fstrict-aliasing -ftree-vrp")
else()
  set(sorvel_library_optimization_default "-O1 -fstrict-aliasing")
endif()
set(SORVEL_LIBRARY_OPTIMIZATION "${sorvel_library_optimization_default}" CACHE STRING
    "Optimisation of the libraries and programs in RelWithDebInfo (empty: -O2)")
# A clang build folder configured before the default above knew the compiler
# still caches the GNU flag, which its -Werror refuses.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND SORVEL_LIBRARY_OPTIMIZATION MATCHES "-ftree-vrp")
  string(REPLACE "-ftree-vrp" "" sorvel_library_optimization_clang "${SORVEL_LIBRARY_OPTIMIZATION}")
  string(STRIP "${sorvel_library_optimization_clang}" sorvel_library_optimization_clang)
  set(SORVEL_LIBRARY_OPTIMIZATION "${sorvel_library_optimization_clang}" CACHE STRING
      "Optimisation of the libraries and programs in RelWithDebInfo (empty: -O2)" FORCE)
endif()
# Full debug info (-g) describes every local variable and inlined frame, and
# producing it is a fifth of a library batch's compile (up to two fifths for
# the V8 users).  -g1 keeps the line tables and function names that
# backtraces, sanitizer reports and profiles use.  Set full for a debugging
# session that needs the variables.
set(SORVEL_DEBUG_INFO "lines" CACHE STRING "Debug info of the libraries and programs in RelWithDebInfo: lines (-g1) or full (-g)")
set_property(CACHE SORVEL_DEBUG_INFO PROPERTY STRINGS lines full)
if(SORVEL_DEBUG_INFO STREQUAL "lines")
  set(sorvel_debug_info -g1)
elseif(SORVEL_DEBUG_INFO STREQUAL "full")
  set(sorvel_debug_info -g)
else()
  message(FATAL_ERROR "SORVEL_DEBUG_INFO must be lines or full")
endif()
if(SORVEL_LIBRARY_OPTIMIZATION)
  set(sorvel_library_optimization "${SORVEL_LIBRARY_OPTIMIZATION}")
else()
  set(sorvel_library_optimization -O2)
endif()
# Without CMake's -DNDEBUG: the test build keeps the contract checks.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${sorvel_library_optimization} ${sorvel_debug_info}")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "${sorvel_library_optimization} ${sorvel_debug_info}")

# -- Debug info of the test executables' own sources ---------------------------
# A test reports its failures with the file and line of the check, which
# need no debug info; producing even line tables (-g1) is a sixteenth of a
# test unit's compile.  The sanitizer builds keep -g1, so that their reports
# name the lines of the test code too.  Set lines or full to step through a
# test in a debugger.
if(SORVEL_SANITIZE)
  set(sorvel_test_debug_default lines)
else()
  set(sorvel_test_debug_default none)
endif()
set(SORVEL_TEST_DEBUG_INFO "${sorvel_test_debug_default}" CACHE STRING
    "Debug info of the test sources: none (-g0), lines (-g1) or full (-g)")
set_property(CACHE SORVEL_TEST_DEBUG_INFO PROPERTY STRINGS none lines full)
if(SORVEL_TEST_DEBUG_INFO STREQUAL "none")
  set(SORVEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g0>)
elseif(SORVEL_TEST_DEBUG_INFO STREQUAL "lines")
  set(SORVEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)
elseif(SORVEL_TEST_DEBUG_INFO STREQUAL "full")
  set(SORVEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g>)
else()
  message(FATAL_ERROR "SORVEL_TEST_DEBUG_INFO must be none, lines or full")
endif()

# -- Optimisation of the test executables' own sources -------------------------
# A test file is mostly GoogleTest expansions run once: -O2's passes cost a
# third of its compile and buy nothing measurable in a run.  The same options
# serve the other programs the test build only compiles or runs briefly: the
# fuzz harnesses' corpus programs and the benchmarks (which scripts/bench
# builds and runs in a Release build of their own).
# -Og (not -O0) keeps GCC's flow analysis, so the tests see the same
# warnings (-Werror) as the libraries, and compiles a test batch a sixth
# faster than -O1.  Empty keeps the build type's level.
set(SORVEL_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation of the test sources in RelWithDebInfo (empty: the build type's)")
if(SORVEL_TEST_OPTIMIZATION)
  list(APPEND SORVEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:${SORVEL_TEST_OPTIMIZATION}>)
  # The tests' level replaces the libraries' one whole: an -f option given
  # for the libraries would outlive the later -O, so it is turned off again.
  separate_arguments(sorvel_library_flags UNIX_COMMAND "${SORVEL_LIBRARY_OPTIMIZATION}")
  foreach(flag IN LISTS sorvel_library_flags)
    if(NOT flag MATCHES "^-fno-" AND flag MATCHES "^-f(.+)$")
      list(APPEND SORVEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-fno-${CMAKE_MATCH_1}>)
    endif()
  endforeach()
endif()

# -- GoogleTest's header precompiled for the tests -----------------------------
# Every test unit starts by parsing gtest/gtest.h, about a second of a two-
# to eight-second compile; loaded precompiled it costs a third of that (a
# test unit takes about four fifths of the time).  One header serves every
# test executable (REUSE_FROM), built by sorvel_test_pch with the tests'
# own options: GCC refuses a header made with other code-generation options
# (-fPIE, the sanitizers), and CMake's -Winvalid-pch with -Werror turns
# such a refusal into a build error rather than a silently slower build.
# gmock is left out: few tests use it and it would make every load heavier.
option(SORVEL_TEST_PCH "Compile the tests with GoogleTest's header precompiled (GCC)" ON)

# -- Standard headers precompiled for the libraries and other programs ---------
# Half of a library batch's compile is parsing, and the standard headers are
# a large part of it: loaded precompiled, a library unit takes about 85% of
# the time (measured on 19 random units, 53-94% each), a benchmark program
# about 63% and a batch of fuzz harnesses about 84%.  One header serves every
# package library (REUSE_FROM sorvel_library_pch, the libraries' options),
# another the benchmarks and the fuzz corpus program (sorvel_program_pch,
# the tests' options).  Only standard headers go in: a project header there
# would let any header lean on it unseen.  A header that forgets a standard
# include still compiles in such a unit; the header check units
# (`<package>.headers`) compile without it and catch that for the headers
# they check, and a build with -DSORVEL_STD_PCH=OFF for every source.
# V8's header was tried too: it bought nothing; 16 more standard headers
# (<fstream>, <random>, <filesystem>, ...) cost every unit more to load than
# their few users saved (4% slower).  The tests' header already
# holds most of these (adding them saved 1.5%).
option(SORVEL_STD_PCH "Compile the libraries, benchmarks and fuzz corpus with the standard headers they use most precompiled (GCC)" ON)
set(SORVEL_STD_PCH_HEADERS
    <string> <string_view> <vector> <cstdint> <memory_resource> <memory>
    <cstring> <functional> <utility> <ostream> <iosfwd> <atomic> <algorithm>
    <map> <optional> <mutex> <cstddef> <new> <cstdio> <cstdlib> <climits>
    <sstream> <cerrno> <streambuf> <cmath> <unordered_map> <type_traits>
    <chrono> <thread> <condition_variable> <set> <deque> <limits>
    <stdexcept> <list> <array> <tuple> <variant> <span>)

# Makes `donor` build the precompiled header of `headers` that other
# targets reuse; the donor is compiled exactly as they are, and is never
# linked unless asked.
function(sorvel_pch_donor donor)
  target_precompile_headers(${donor} PRIVATE ${ARGN})
  set_target_properties(${donor} PROPERTIES CXX_COMPILER_LAUNCHER
                        "${PROJECT_SOURCE_DIR}/cmake/sorvel_pch_launcher;${CMAKE_CXX_COMPILER_LAUNCHER}")
endfunction()

# Called once the compile options are all set (GoogleTest found when the
# tests are built), before the packages.
function(sorvel_add_pchs)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(main ${PROJECT_SOURCE_DIR}/cmake/sorvel_pch_main.cpp)
  if(SORVEL_TEST_PCH AND SORVEL_BUILD_TESTS)
    # An executable, so that it is compiled exactly as the test executables
    # are (-fPIE rather than a library's -fPIC).
    add_executable(sorvel_test_pch EXCLUDE_FROM_ALL ${main})
    target_link_libraries(sorvel_test_pch PRIVATE GTest::gtest)
    target_compile_options(sorvel_test_pch PRIVATE ${SORVEL_TEST_COMPILE_OPTIONS})
    sorvel_pch_donor(sorvel_test_pch <gtest/gtest.h>)
  endif()
  if(SORVEL_STD_PCH)
    add_library(sorvel_library_pch STATIC EXCLUDE_FROM_ALL ${main})
    sorvel_pch_donor(sorvel_library_pch ${SORVEL_STD_PCH_HEADERS})
    add_executable(sorvel_program_pch EXCLUDE_FROM_ALL ${main})
    target_compile_options(sorvel_program_pch PRIVATE ${SORVEL_TEST_COMPILE_OPTIONS})
    sorvel_pch_donor(sorvel_program_pch ${SORVEL_STD_PCH_HEADERS})
  endif()
endfunction()

# For a test executable whose tests read the line tables of their own code
# (a stack trace resolved to file and line): compiles its sources with -g1
# when the tests get no debug info.  GCC refuses a precompiled header made
# without debug info in a unit with it, so these skip the tests' header.
function(sorvel_test_line_tables target)
  if(TARGET ${target} AND SORVEL_TEST_DEBUG_INFO STREQUAL "none")
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
    set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Gives the test executable `target` the compile definition `name` holding
# `path` (a file or folder of the build or source tree; generator
# expressions allowed) relative to the executable's own folder; the test
# turns it into a full path with kems::ProcessUtil::pathBesideExecutable.
# An absolute path would differ in every clone of the tree, and with it the
# compile's cache key: a clone at another path would compile the unit anew.
function(sorvel_test_path target name path)
  target_compile_definitions(${target} PRIVATE
    ${name}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
endfunction()

# Makes `target` reuse the precompiled header of `donor` (sorvel_test_pch,
# sorvel_library_pch or sorvel_program_pch) when it is built.
function(sorvel_use_pch target donor)
  if(TARGET ${donor})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# -- Paths in the objects ------------------------------------------------------
# No absolute path of the clone in an object (debug info, __FILE__): the same
# source gives the same object in every clone, so one clone's cached objects
# are right for another.  Debuggers find the sources from the source root.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# -- Compiler cache ------------------------------------------------------------
# Set here, not in the user's ccache.conf, so that every machine and every
# clone behaves alike:
# - base_dir at the source root: paths under it enter the key relative to the
#   build folder, so a second clone at another path finds the first one's
#   results (CI builds a fresh clone right after the developer's build);
# - no hashing of the working directory (the prefix map above keeps it out of
#   the objects);
# - the precompiled headers accepted: ccache hashes the header it was
#   made from, and the build neither redefines its macros nor uses __DATE__;
# - depend mode: the key is the source, its includes (from the compiler's
#   dependency file) and the command, never the preprocessor's output, so a
#   miss costs no extra preprocessor run (a sixth of a compile: a cold
#   build's cost); the unity batches name their sources by relative path so
#   that their text, and so their key, is the same in every clone;
# - the inode cache: ccache keeps the hash of a file it has read by device,
#   inode, size and times, so the 80 MB precompiled headers are hashed once
#   per build rather than once per compile that uses them (without it a
#   miss cost 0.8-0.9 s more per unit: 22% of a library unit's compile);
# - room for two full configurations (test and sanitizer builds), raised only
#   when the configured size is smaller.
option(SORVEL_CCACHE "Use ccache when it is installed" ON)
set(SORVEL_CCACHE_MIN_SIZE_GB 10 CACHE STRING "Least ccache size (GB) the build asks for")
find_program(SORVEL_CCACHE_PROGRAM ccache)
find_program(SORVEL_ENV_PROGRAM env)
if(SORVEL_CCACHE AND SORVEL_CCACHE_PROGRAM AND SORVEL_ENV_PROGRAM)
  set(sorvel_ccache_env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros
      CCACHE_DEPEND=1
      CCACHE_INODECACHE=1)
  execute_process(COMMAND ${SORVEL_CCACHE_PROGRAM} --get-config max_size
                  OUTPUT_VARIABLE sorvel_ccache_size OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE sorvel_ccache_rc ERROR_QUIET)
  # ccache prints e.g. "5.0G", "500.0M"; 0 means no limit.
  set(sorvel_ccache_gb 0)
  if(sorvel_ccache_rc EQUAL 0 AND sorvel_ccache_size MATCHES "^([0-9]+)(\\.[0-9]+)?([KMGT]?)i?$")
    set(sorvel_ccache_gb ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_3 STREQUAL "T")
      math(EXPR sorvel_ccache_gb "${sorvel_ccache_gb} * 1024")
    elseif(CMAKE_MATCH_3 STREQUAL "M" OR CMAKE_MATCH_3 STREQUAL "K")
      set(sorvel_ccache_gb 0)
    endif()
    if(sorvel_ccache_size MATCHES "^0(\\.0)?[KMGT]?i?$")
      set(sorvel_ccache_gb ${SORVEL_CCACHE_MIN_SIZE_GB})   # unlimited
    endif()
  endif()
  if(sorvel_ccache_gb LESS SORVEL_CCACHE_MIN_SIZE_GB)
    list(APPEND sorvel_ccache_env CCACHE_MAXSIZE=${SORVEL_CCACHE_MIN_SIZE_GB}G)
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER ${SORVEL_ENV_PROGRAM} ${sorvel_ccache_env} ${SORVEL_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${SORVEL_ENV_PROGRAM} ${sorvel_ccache_env} ${SORVEL_CCACHE_PROGRAM})
endif()

# -- Linker --------------------------------------------------------------------
# mold links the test executables several times faster than the default
# linker; without it the default linker is used.
option(SORVEL_MOLD "Link with mold when it is installed" ON)
find_program(SORVEL_MOLD_PROGRAM mold)
if(SORVEL_MOLD AND SORVEL_MOLD_PROGRAM)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold SORVEL_LINKER_MOLD_WORKS)
  if(SORVEL_LINKER_MOLD_WORKS)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# -- Static libraries ----------------------------------------------------------
# CMake archives a library with `ar qc` and then runs ranlib, which reads the
# whole archive again to write its symbol index.  `ar qcs` writes the index
# as it writes the archive: half the cost of every library's archive step
# (0.27 s against 0.13 s for gaxa's), and the archive is the same.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcs <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qs <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "")
endforeach()
