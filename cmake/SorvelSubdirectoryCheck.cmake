# Run by the test sorvel_as_subdirectory: configures a small outer project
# that pulls the tree in with add_subdirectory(), as another project would,
# and has Ninja load the build it wrote (a second rule for one file, or a
# path that assumes the tree is the top level, fails there).
#
#   cmake -DTREE=<source tree> -DWORK=<scratch folder> -DNINJA=<ninja> -P SorvelSubdirectoryCheck.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/outer")
file(WRITE "${WORK}/outer/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\n"
     "project(outer LANGUAGES C CXX)\n"
     "add_subdirectory(\"${TREE}\" sorvel)\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/outer" -B "${WORK}/build" -G Ninja
                        "-DCMAKE_MAKE_PROGRAM=${NINJA}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status)
  message(FATAL_ERROR "the outer project does not configure:\n${output}")
endif()
execute_process(COMMAND "${NINJA}" -C "${WORK}/build" -t query windbghelp.t
                RESULT_VARIABLE status OUTPUT_VARIABLE ignored ERROR_VARIABLE output)
if(status)
  message(FATAL_ERROR "Ninja refuses the outer project's build:\n${output}")
endif()
file(REMOVE_RECURSE "${WORK}")
