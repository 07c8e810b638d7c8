# How the quarn executable is linked for a fast start.
#
# Every command pays for the start, and on a virtual machine the start is
# mostly page faults (bench/cli/README.md has the profile). Two link choices
# cut them:
# - packed relative relocations (DT_RELR): the loader reads a few kilobytes
#   of bitmaps instead of a table of 24-byte entries;
# - the functions that short commands run are laid out first and next to
#   each other (cmake/startup-order.txt, written by scripts/startup-order),
#   so a start faults in a handful of code pages instead of one for nearly
#   every function it calls, spread over the whole text; the functions a
#   small page's extraction runs come next, for the same reason. That needs one
#   section per function and a linker that takes a symbol order: lld 15 or
#   later (Debian's lld-16), which also writes DT_RELR.
# Without such an lld, GNU ld links with DT_RELR alone.
add_compile_options(-ffunction-sections)
include(CheckLinkerFlag)

set(QUARN_STARTUP_LINK_OPTIONS)
find_program(QUARN_LLD NAMES ld.lld-16 ld.lld-17 ld.lld-15)
set(lld_version 0)
if(QUARN_LLD)
  execute_process(COMMAND ${QUARN_LLD} --version OUTPUT_VARIABLE lld_out ERROR_QUIET)
  if(lld_out MATCHES "LLD ([0-9]+)")
    set(lld_version ${CMAKE_MATCH_1})
  endif()
endif()
# An older lld takes the option below with a mere warning and writes no
# DT_RELR, hence the version test.
if(lld_version GREATER_EQUAL 15)
  # g++ runs the "ld.lld" it finds in a -B folder.
  set(lld_dir ${PROJECT_BINARY_DIR}/lld)
  file(MAKE_DIRECTORY ${lld_dir})
  file(CREATE_LINK ${QUARN_LLD} ${lld_dir}/ld.lld SYMBOLIC)
  set(lld_options -B${lld_dir}/ -fuse-ld=lld -Wl,-z,pack-relative-relocs)
  check_linker_flag(CXX "${lld_options}" QUARN_HAVE_LLD_RELR)
  if(QUARN_HAVE_LLD_RELR)
    set(QUARN_STARTUP_LINK_OPTIONS ${lld_options}
      -Wl,--symbol-ordering-file=${CMAKE_CURRENT_LIST_DIR}/startup-order.txt
      -Wl,--no-warn-symbol-ordering)
  endif()
endif()
if(NOT QUARN_STARTUP_LINK_OPTIONS)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QUARN_HAVE_RELR)
  if(QUARN_HAVE_RELR)
    set(QUARN_STARTUP_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
  endif()
endif()

# The C++ runtime (libstdc++ and libgcc) is linked from its archives, which
# come with Debian's g++: as a shared library it is bound lazily, and each
# first call of one of its functions walks the symbol tables of every
# library loaded, so a process keeps those pages resident beside the
# library's own code windows; linked in, the functions used are laid out
# with ours.
option(QUARN_STATIC_CXX_RUNTIME "Link quarn's C++ runtime from its static archives" ON)
if(QUARN_STATIC_CXX_RUNTIME)
  check_linker_flag(CXX "-static-libstdc++;-static-libgcc" QUARN_HAVE_STATIC_CXX_RUNTIME)
endif()
if(QUARN_STATIC_CXX_RUNTIME AND QUARN_HAVE_STATIC_CXX_RUNTIME)
  list(APPEND QUARN_STARTUP_LINK_OPTIONS -static-libstdc++ -static-libgcc)
endif()

# quarn_link_startup(TARGET): links TARGET with the options above.
function(quarn_link_startup target)
  target_link_options(${target} PRIVATE ${QUARN_STARTUP_LINK_OPTIONS})
  set_property(TARGET ${target} APPEND PROPERTY
    LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/startup-order.txt)
endfunction()
