# quarn_test_area(VAR TARGET)
#
# Sets VAR to the area of the calling folder: its top folder under the
# source root ("lib", "extract", ...), the label its tests carry. TARGET, a
# test executable, becomes part of quarn_tests_AREA, which builds every test
# of the area: `cmake --build B --target quarn_tests_lib` then
# `ctest --test-dir B -L '^lib$'` runs the area's tests alone.
function(quarn_test_area var target)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area "${rel}")
  if(NOT TARGET quarn_tests_${area})
    add_custom_target(quarn_tests_${area})
  endif()
  add_dependencies(quarn_tests_${area} ${target})
  set(${var} ${area} PARENT_SCOPE)
endfunction()

# quarn_library(NAME SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...])
#
# Builds the static library quarn_NAME from SOURCES, linked to DEPS, with the
# source root on its include path. TESTS are the folder's *_test.cpp files;
# they form one GoogleTest binary, quarn_NAME_test, registered with CTest
# under the folder's area (quarn_test_area).
function(quarn_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(quarn_${name} STATIC ${Q_SOURCES})
  target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(quarn_${name} PUBLIC ${Q_DEPS} Threads::Threads)
  if(QUARN_TESTS AND Q_TESTS)
    add_executable(quarn_${name}_test ${Q_TESTS})
    target_link_libraries(quarn_${name}_test PRIVATE quarn_${name} ${Q_TEST_DEPS}
      GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(quarn_${name}_test PRIVATE
      QUARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QUARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    quarn_test_area(area quarn_${name}_test)
    gtest_discover_tests(quarn_${name}_test
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES TIMEOUT 300 LABELS ${area})
  endif()
endfunction()

# quarn_link_platform(TARGET SHARED_TARGET ARCHIVE... [-lSYSTEM...])
#
# Links TARGET (publicly) to a Debian library: executables whose property
# QUARN_STATIC_PLATFORM is on get its static archives (lib<ARCHIVE>.a, then
# the -l system libraries they need), everything else the shared library
# SHARED_TARGET. The main executable starts with no shared library of ours
# to load and relocate; tests keep linking the shared ones. When an archive
# is missing, the shared library is used everywhere.
function(quarn_link_platform target shared)
  set(archives)
  foreach(item IN LISTS ARGN)
    if(item MATCHES "^-")
      list(APPEND archives ${item})
      continue()
    endif()
    find_library(QUARN_ARCHIVE_${item} NAMES lib${item}.a)
    if(NOT QUARN_ARCHIVE_${item})
      target_link_libraries(${target} PUBLIC ${shared})
      return()
    endif()
    list(APPEND archives ${QUARN_ARCHIVE_${item}})
  endforeach()
  list(JOIN archives "$<SEMICOLON>" joined)
  target_link_libraries(${target} PUBLIC
    "$<IF:$<BOOL:$<TARGET_PROPERTY:QUARN_STATIC_PLATFORM>>,${joined},${shared}>")
  get_target_property(includes ${shared} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${target} SYSTEM PUBLIC ${includes})
  endif()
endfunction()

# quarn_uses_corpus(TARGET)
#
# Gives TARGET the page-set folder as QUARN_CORPUS_DIR, the one place tests
# and benchmarks find the real pages.
function(quarn_uses_corpus target)
  target_compile_definitions(${target} PRIVATE QUARN_CORPUS_DIR="${QUARN_CORPUS_DIR}")
endfunction()

# quarn_e2e_test(NAME SOURCES ... [DEPS ...] [BINARY TARGET] [DEPENDS ...]
#                [DEFINITIONS ...] [CORPUS])
#
# An end-to-end GoogleTest binary NAME that runs a built executable: BINARY
# (quarn when not given) and the DEPENDS targets are built before it, and
# the path of BINARY's file reaches the sources as QUARN_BINARY (the
# default of lib/testkit's E2EEnv and QuarnBinary), beside QUARN_SOURCE_DIR,
# QUARN_BINARY_DIR and DEFINITIONS. It links DEPS, the test kit and
# lib/base. Its tests run in the folder of the sources, with the label e2e
# and a time-out of 300 s each. CORPUS gives it the page-set folder.
function(quarn_e2e_test name)
  cmake_parse_arguments(Q "CORPUS" "BINARY" "SOURCES;DEPS;DEPENDS;DEFINITIONS" ${ARGN})
  if(NOT Q_BINARY)
    set(Q_BINARY quarn)
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} quarn_lib_testkit quarn_lib_base
    GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUARN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QUARN_BINARY="$<TARGET_FILE:${Q_BINARY}>"
    ${Q_DEFINITIONS})
  add_dependencies(${name} ${Q_BINARY} ${Q_DEPENDS})
  if(Q_CORPUS)
    quarn_uses_corpus(${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES TIMEOUT 300 LABELS e2e)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
