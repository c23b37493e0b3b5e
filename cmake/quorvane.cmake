# Helpers that keep every subsystem's CMakeLists.txt a few lines long.

# qv_library(NAME [EXCLUDE file...] [DEPS lib...] [PKG pkg-config-module...])
# A static library of every .cpp/.c file in the calling folder (not its sub-folders), less EXCLUDE.
# DEPS are the project libraries and imported targets it calls; the architecture reads from them.
function(qv_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE;DEPS;PKG" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  set(vis PUBLIC)
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} INTERFACE)  # headers only, so far
    set(vis INTERFACE)
  endif()
  target_include_directories(${name} ${vis} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  if(A_DEPS)
    target_link_libraries(${name} ${vis} ${A_DEPS})
  endif()
  foreach(p ${A_PKG})
    string(MAKE_C_IDENTIFIER ${p} pid)
    if(NOT TARGET PkgConfig::${pid})
      pkg_check_modules(${pid} REQUIRED IMPORTED_TARGET GLOBAL ${p})
    endif()
    target_link_libraries(${name} ${vis} PkgConfig::${pid})
  endforeach()
endfunction()

# qv_test(NAME SOURCES file... DEPS lib... [ENV VAR=value...] [TIMEOUT s])
# One GoogleTest binary, run by ctest as one test.
function(qv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # A test that skips (a tool or server it needs is missing) shows as skipped, not as passed.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
endfunction()
