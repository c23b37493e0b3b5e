# The revision, its modified flag and its commit date, read from git when the build is configured.
set(QV_VCS_REVISION "")
set(QV_VCS_MODIFIED "")
set(QV_VCS_TIME "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE QV_VCS_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(QV_VCS_REVISION)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE qv_dirty ERROR_QUIET)
    if(qv_dirty)
      set(QV_VCS_MODIFIED "true")
    else()
      set(QV_VCS_MODIFIED "false")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cI WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE QV_VCS_TIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(QV_TOOLCHAIN "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(QV_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
