# Fuzz targets.
#
# quarn_fuzz(NAME SOURCES ... DEPS ... CORPUS dir [RUNS n])
#
# Each target is one LLVMFuzzerTestOneInput entry point with a seed corpus
# in the tree. With -DQUARN_FUZZ=ON (clang only) the whole tree is built
# with coverage instrumentation, ASan and UBSan, each target links
# libFuzzer, and build/fuzz-targets.txt lists "name executable corpus" for
# scripts/fuzz (`make fuzz`). Otherwise, when tests are built, the target
# links the replay-and-mutate driver (lib/testkit/fuzz_replay_main.cpp) and
# a short replay of its corpus (plus RUNS mutations, 2000 by default) is a
# test named quarn_NAME_fuzz_replay.
option(QUARN_FUZZ "Build the fuzz targets with libFuzzer (needs clang)" OFF)

if(QUARN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUARN_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  # Debug information comes with the build type (RelWithDebInfo: -g; CI's
  # build asks for line tables alone, which is what a report's stack needs).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(quarn_fuzz_all)
  set_property(GLOBAL PROPERTY QUARN_FUZZ_LIST "")
  function(quarn_fuzz_write_list)
    get_property(lines GLOBAL PROPERTY QUARN_FUZZ_LIST)
    list(JOIN lines "\n" text)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${text}\n")
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quarn_fuzz_write_list)
endif()

function(quarn_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;DEPS" ${ARGN})
  set(exe quarn_${name}_fuzz)
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  if(QUARN_FUZZ)
    add_executable(${exe} ${F_SOURCES})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_dependencies(quarn_fuzz_all ${exe})
    set_property(GLOBAL APPEND PROPERTY QUARN_FUZZ_LIST "${name} $<TARGET_FILE:${exe}> ${corpus}")
  elseif(QUARN_TESTS)
    if(NOT F_RUNS)
      set(F_RUNS 2000)
    endif()
    add_executable(${exe} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/lib/testkit/fuzz_replay_main.cpp)
    add_test(NAME ${exe}_replay COMMAND ${exe} -runs=${F_RUNS} ${corpus})
    quarn_test_area(area ${exe})
    set_tests_properties(${exe}_replay PROPERTIES TIMEOUT 300 LABELS ${area})
  else()
    return()
  endif()
  target_link_libraries(${exe} PRIVATE ${F_DEPS})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
