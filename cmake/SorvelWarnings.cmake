# Warnings that one compiler and build type report wrongly, turned off there
# alone; every other build keeps them (docs/build.md, "Warnings in the
# Release, clang and fuzz builds").

# GCC 12 at -O3 (the Release build): after inlining std::basic_string's
# construction, replace and insert (`"(" + std::to_string(n) + ")"`, a
# string assigned a literal, a literal pushed into a vector of strings) and
# vector's range insert, its middle end follows paths that cannot run (a
# length the library's own check has already refused with an exception, a
# long string read from the short-string buffer) and reports the copy on
# them: a memcpy of 2^63 bytes or more, an offset past the end of a 32-byte
# string or of the vector's old block, a read of 17 bytes from the 16-byte
# buffer, two such ranges overlapping.  The four warnings below share that
# range analysis; which one names a copy depends on which pass reaches it
# first, and turning one off shows the next.  Every such report of the
# Release build lies inside the standard headers, on correct code.  The test
# build (-Werror, the same warnings at its own level) and clang still check
# our own code for all four.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-array-bounds;-Wno-restrict>")
endif()
