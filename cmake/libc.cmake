# Chooses the C library that to10 links statically and sets to10_musl_specs
# to the musl specs file when that is musl.
#
# musl is the default where it works: glibc's static start-up probes the
# processor with cpuid, which traps on a virtual machine and makes a run
# of this program about 2.5 times as slow.

set(to10_musl_specs "")
set(TO10_LINKED_LIBC glibc CACHE INTERNAL "C library that to10 links, for bench/run")
if(NOT TO10_LIBC MATCHES "^(auto|musl|glibc)$")
  message(FATAL_ERROR "TO10_LIBC is '${TO10_LIBC}': use auto, musl or glibc")
endif()
if(TO10_LIBC STREQUAL "glibc")
  message(STATUS "to10: linking statically against glibc (TO10_LIBC=glibc)")
  return()
endif()

# Debian's musl-dev (pulled in by musl-tools) puts the specs file in the
# multiarch musl folder, e.g. /usr/lib/x86_64-linux-musl; a source install
# of musl puts it in its own lib/.
set(search_dirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  string(REGEX REPLACE "-gnu.*$" "-musl" musl_arch "${CMAKE_LIBRARY_ARCHITECTURE}")
  list(APPEND search_dirs "/usr/lib/${musl_arch}")
endif()
list(APPEND search_dirs
  "/usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl"
  /usr/lib/musl/lib /usr/local/musl/lib)
list(REMOVE_DUPLICATES search_dirs)
find_file(TO10_MUSL_SPECS musl-gcc.specs
  PATHS ${search_dirs} NO_DEFAULT_PATH
  DOC "musl's specs file for GCC")

set(why "")
set(fix "")
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(why "the C++ compiler is ${CMAKE_CXX_COMPILER_ID}, and only GCC takes musl's specs file")
  set(fix "Configure with CMAKE_CXX_COMPILER=g++")
elseif(NOT TO10_MUSL_SPECS)
  set(why "musl-gcc.specs was not found (searched ${search_dirs})")
  set(fix "Install the Debian package musl-tools")
else()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-specs=${TO10_MUSL_SPECS}")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)  # the flags above reach the link too
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles(
    "#include <stdio.h>\nint main() { return puts(\"\") == EOF; }"
    TO10_MUSL_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
  if(NOT TO10_MUSL_LINKS)
    set(why "a static test program did not build with ${TO10_MUSL_SPECS}")
    set(fix "See CMakeFiles/CMakeError.log, then reinstall musl-tools")
  endif()
endif()

if(why STREQUAL "")
  set(to10_musl_specs "${TO10_MUSL_SPECS}")
  set_property(CACHE TO10_LINKED_LIBC PROPERTY VALUE musl)
  message(STATUS "to10: linking statically against musl (${to10_musl_specs})")
elseif(TO10_LIBC STREQUAL "musl")
  message(FATAL_ERROR "to10: TO10_LIBC=musl, but musl cannot be used: ${why}. ${fix}.")
else()
  message(NOTICE "to10: linking statically against glibc, since ${why}. "
    "${fix} for the musl build, whose runs are about 2.5 times as fast.")
endif()
