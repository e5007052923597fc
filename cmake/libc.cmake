# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Chooses the C library that to10 links statically. Sets to10_musl_specs to
# musl's specs file and to10_musl_libc to the libc.a that the link takes,
# when that is musl; both are empty for glibc. Sets musl_package to the
# Debian package that installs musl for the target.
#
# musl is the default where it works: glibc's static start-up probes the
# processor with cpuid, which traps on a virtual machine and makes a run
# of this program several times as slow.

set(to10_musl_specs "")
set(to10_musl_libc "")
set(TO10_LINKED_LIBC glibc CACHE INTERNAL "C library that to10 links, for bench/run")
if(NOT TO10_LIBC MATCHES "^(auto|musl|glibc)$")
  message(FATAL_ERROR "TO10_LIBC is '${TO10_LIBC}': use auto, musl or glibc")
endif()
# What installs musl for this target: the tools natively, the target's
# development package for a cross build.
if(CMAKE_CROSSCOMPILING AND TO10_DEBIAN_ARCH)
  set(musl_package "musl-dev:${TO10_DEBIAN_ARCH}")
else()
  set(musl_package musl-tools)
endif()

if(TO10_LIBC STREQUAL "glibc")
  message(STATUS "to10: linking statically against glibc (TO10_LIBC=glibc)")
  return()
endif()

# Debian's musl-dev puts the specs file in the multiarch musl folder, named
# as the gnu one with gnu turned into musl (x86_64-linux-musl,
# arm-linux-musleabihf), and with no ABI suffix for 64-bit MIPS
# (mips64el-linux-gnuabi64: mips64el-linux-musl); a source install of musl
# puts it in its own lib/.
set(search_dirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  string(REGEX REPLACE "-gnu(abi64)?" "-musl" musl_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
  list(APPEND search_dirs "/usr/lib/${musl_multiarch}")
endif()
list(APPEND search_dirs "/usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl")
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND search_dirs /usr/lib/musl/lib /usr/local/musl/lib)
endif()
list(REMOVE_DUPLICATES search_dirs)
find_file(TO10_MUSL_SPECS musl-gcc.specs
  PATHS ${search_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "musl's specs file for GCC")

set(why "")
set(fix "")
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(why "the C++ compiler is ${CMAKE_CXX_COMPILER_ID}, and only GCC takes musl's specs file")
  set(fix "Configure with CMAKE_CXX_COMPILER=g++")
elseif(NOT TO10_MUSL_SPECS)
  set(why "musl-gcc.specs was not found (searched ${search_dirs})")
  set(fix "Install the Debian package ${musl_package}")
elseif(NOT TO10_MUSL_LIBC)
  # The linker's trace names the libc.a it takes, which the .deb declares.
  try_compile(musl_links
    SOURCE_FROM_CONTENT musl_links.cpp "#include <stdio.h>\nint main() { return puts(\"\") == EOF; }\n"
    COMPILE_DEFINITIONS "-specs=${TO10_MUSL_SPECS}"
    LINK_OPTIONS "-specs=${TO10_MUSL_SPECS}" -static -Wl,--trace
    OUTPUT_VARIABLE musl_link_log)
  string(REGEX MATCH "[^ \n\t()]*/libc\\.a" libc_a "${musl_link_log}")
  set(log "${CMAKE_BINARY_DIR}/CMakeFiles/musl-link.log")
  file(WRITE "${log}" "${musl_link_log}")
  if(NOT musl_links)
    set(why "a static test program did not build with ${TO10_MUSL_SPECS}")
    set(fix "See ${log}, then reinstall ${musl_package}")
  elseif(NOT libc_a)
    set(why "the linker's trace of a static test program named no libc.a")
    set(fix "See ${log}, then reinstall ${musl_package}")
  else()
    file(REAL_PATH "${libc_a}" libc_a)
    set(TO10_MUSL_LIBC "${libc_a}" CACHE INTERNAL "musl's libc.a, as the link takes it")
  endif()
endif()

if(why STREQUAL "")
  set(to10_musl_specs "${TO10_MUSL_SPECS}")
  set(to10_musl_libc "${TO10_MUSL_LIBC}")
  set_property(CACHE TO10_LINKED_LIBC PROPERTY VALUE musl)
  message(STATUS "to10: linking statically against musl (${to10_musl_libc})")
elseif(TO10_LIBC STREQUAL "musl")
  message(FATAL_ERROR "to10: TO10_LIBC=musl, but musl cannot be used: ${why}. ${fix}.")
else()
  message(NOTICE "to10: linking statically against glibc, since ${why}. "
    "${fix} for the musl build, whose runs are several times as fast.")
endif()
