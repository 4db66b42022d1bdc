# sorvel_package(<name>
#                COMPONENTS <comp>...      # file pairs <name>_<comp>.h/.cpp
#                [DEPENDS <pkg>...]        # packages (or other targets) this one uses
#                [LIBS <lib>...]           # outside libraries the package links
#                [TEST_LIBS <lib>...])     # extra libraries for the test executable only
#
# Declares one package: a static library named after the package, its folder
# on the include path of everything that depends on it, and one test
# executable <name>.t built from the <name>_<comp>.t.cpp files that exist,
# registered with CTest.
function(sorvel_package name)
  cmake_parse_arguments(PARSE_ARGV 1 PKG "" "" "COMPONENTS;DEPENDS;LIBS;TEST_LIBS")
  if(NOT PKG_COMPONENTS)
    message(FATAL_ERROR "package ${name}: no COMPONENTS")
  endif()
  set(sources)
  set(tests)
  foreach(comp IN LISTS PKG_COMPONENTS)
    set(stem ${CMAKE_CURRENT_SOURCE_DIR}/${name}_${comp})
    if(NOT EXISTS ${stem}.h OR NOT EXISTS ${stem}.cpp)
      message(FATAL_ERROR "package ${name}: component ${comp} needs ${name}_${comp}.h and .cpp")
    endif()
    list(APPEND sources ${stem}.cpp)
    if(EXISTS ${stem}.t.cpp)
      list(APPEND tests ${stem}.t.cpp)
    endif()
  endforeach()

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${PKG_DEPENDS} ${PKG_LIBS})

  if(SORVEL_BUILD_TESTS AND tests)
    add_executable(${name}.t ${tests})
    target_link_libraries(${name}.t PRIVATE ${name} ${PKG_TEST_LIBS} GTest::gmock_main Threads::Threads)
    add_test(NAME ${name} COMMAND ${name}.t)
  endif()
endfunction()
