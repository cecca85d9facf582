# tavo_library(<name> [RECURSE] [DEPS ...]): a static library of every .cpp/.c in the
# current folder (and, with RECURSE, its sub-folders). Sources are globbed so
# that adding a module needs no edit here.
function(tavo_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  set(_glob GLOB)
  if(ARG_RECURSE)
    set(_glob GLOB_RECURSE)
  endif()
  file(${_glob} _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT _src)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_stub} "// no modules yet\n")
    set(_src ${_stub})
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# Test sources are compiled without optimization in every build (the thread
# sanitizer build optimizes the code under test): the code under test keeps the
# build's flags, and an optimized test file costs half again its time.
function(tavo_test_compile_options target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# tavo_test(<name> DIR <folder> [DEPS ...] [LABELS ...] [PROPERTIES ...])
# One GoogleTest binary of every .cpp in tests/<folder>; each test case runs in
# its own process under ctest and carries the binary's LABELS. A folder where a
# test starts a thread (its own, the daemon's or a library's) is labelled
# "threads": the thread sanitizer build builds and runs only those, and a test
# of an unlabelled binary that starts a thread fails.
set(TAVO_TEST_LABEL "" CACHE STRING "Build only the test binaries with this label (empty: all)")
function(tavo_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;LABELS;PROPERTIES" ${ARGN})
  if(TAVO_TEST_LABEL AND NOT TAVO_TEST_LABEL IN_LIST ARG_LABELS)
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  if(NOT "threads" IN_LIST ARG_LABELS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/threadless/thread_guard.cpp)
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  endif()
  target_link_libraries(${name} PRIVATE tavo_testsupport ${ARG_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  tavo_test_compile_options(${name})
  # The GoogleTest and GoogleMock headers are half of a test file's compile
  # time; clang's precompiled header (with its template instantiations) saves
  # most of it. GCC 12 reports -Warray-bounds inside <string> with one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # Every test is a process of its own: as a position-independent executable
  # the loader first applies some hundred thousand relocations, which under
  # the address sanitizer costs about a third of a short test. The thread
  # sanitizer keeps its position-independent layout.
  if(NOT TAVO_TSAN)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  # Tests find project files through the source folder, whatever the build folder.
  target_compile_definitions(${name} PRIVATE "TAVO_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
  set(_props ENVIRONMENT "TAVO_BUILD_DIR=${CMAKE_BINARY_DIR}" ${ARG_PROPERTIES})
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
