# quarn_library(NAME SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...])
#
# Builds the static library quarn_NAME from SOURCES, linked to DEPS, with the
# source root on its include path. TESTS are the folder's *_test.cpp files;
# they form one GoogleTest binary, quarn_NAME_test, registered with CTest.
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
    gtest_discover_tests(quarn_${name}_test
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES TIMEOUT 300)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
