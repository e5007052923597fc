# The copyright file of the packages, from what the link took.
#
#   cmake -DOUT=... -DSPDX_OUT=... -DTEMPLATE=copyright.in -DLICENSE_FILE=LICENSE
#         -DCONTACT=... [-DMAP=to10.map -DLIBC=libc.a -DMUSL_COPYRIGHT=...
#         -DMUSL_PACKAGE=musl-dev -DMUSL_SOURCE="source package musl, version 1.2.3-1"]
#         -P notices.cmake
#
# writes OUT, and the license in SPDX form to SPDX_OUT (for the RPM). With
# -DMODE=check it writes nothing and fails unless OUT carries exactly the
# musl notices that the link calls for.
#
# A static executable holds the members of musl's libc.a that the link map
# lists, and so the notices of musl's copyright file (DEP-5) that cover
# them. A member's name is all the link tells of its source, so a `Files:`
# pattern under src/ names a member when its file name, less the extension,
# matches the member's (memcpy.lo: src/string/arm/memcpy.S) and, when it
# lies in an architecture folder (src/string/arm/), that folder is the
# target's musl architecture; as in DEP-5, the last paragraph that names a
# member covers it. A pattern for a whole architecture folder
# (src/string/aarch64/*, arch/mips64/*) applies on that architecture: the
# first may replace any member, and arch/ holds the headers that every
# member is compiled with, less those that musl lets go without a notice
# (arch/*/bits/*, arch/*/crt_arch.h). Other patterns (include/, crt/,
# ldso/, debian/) name headers and start-up files that need no notice, or
# nothing that libc.a holds. `Files: *` covers the members that nothing else
# names. Each paragraph taken is printed with the reason.

cmake_minimum_required(VERSION 3.25)

# CMake lists split at ";" and bracket pairs; musl's license texts hold
# both, so they stand in for each other while the text is parsed.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
function(read_text path out)
  file(READ "${path}" text)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open_bracket}" text "${text}")
  string(REPLACE "]" "${close_bracket}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(restore_text var)
  string(REPLACE "${semicolon}" ";" text "${${var}}")
  string(REPLACE "${open_bracket}" "[" text "${text}")
  string(REPLACE "${close_bracket}" "]" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The paragraphs of a DEP-5 file, as a list.
function(paragraphs_of text out)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n[ \t]*\n[\n \t]*" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A field of a paragraph: its first line in ${out}, its continuation lines
# (with their leading space) in ${out}_body.
function(field paragraph name out)
  set(value "")
  set(body "")
  if(paragraph MATCHES "(^|\n)${name}:[ \t]*([^\n]*)((\n[ \t][^\n]*)*)")
    set(value "${CMAKE_MATCH_2}")
    set(body "${CMAKE_MATCH_3}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
  set(${out}_body "${body}" PARENT_SCOPE)
endfunction()

# The whitespace-separated words of a field, continuation lines included.
function(words paragraph name out)
  field("${paragraph}" ${name} first)
  string(REGEX REPLACE "[ \t\n]+" ";" all "${first}${first_body}")
  list(REMOVE_ITEM all "")
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

# The Copyright lines of a paragraph, one list item each.
function(copyright_lines paragraph out)
  field("${paragraph}" Copyright first)
  string(REGEX REPLACE "\n[ \t]+" ";" rest "${first_body}")
  set(all "${first}" ${rest})
  list(TRANSFORM all STRIP)
  list(REMOVE_ITEM all "")
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

# A glob of a DEP-5 pattern as a regular expression.
function(glob_regex glob out)
  string(REGEX REPLACE "([][.+()^$|\\\\])" "\\\\\\1" re "${glob}")
  string(REPLACE "*" ".*" re "${re}")
  string(REPLACE "?" "." re "${re}")
  set(${out} "^${re}$" PARENT_SCOPE)
endfunction()

# musl's name for the architecture of a multiarch folder (x86_64-linux-musl,
# arm-linux-musleabihf, mips64el-linux-musl), as musl's configure names it.
set(musl_architectures aarch64 arm i386 loongarch64 m68k microblaze mips mips64 mipsn32
  or1k powerpc powerpc64 riscv32 riscv64 s390x sh x32 x86_64)
function(musl_architecture multiarch out)
  string(REGEX MATCH "^[^-]+" cpu "${multiarch}")
  if(multiarch MATCHES "^x86_64-.*x32$")
    set(arch x32)
  elseif(cpu MATCHES "^(aarch64|arm|x86_64|s390x|m68k|microblaze|or1k|loongarch64|riscv32|riscv64)")
    set(arch "${CMAKE_MATCH_1}")
  elseif(cpu MATCHES "^i[3-6]86$")
    set(arch i386)
  elseif(cpu MATCHES "^mips64")
    set(arch mips64)
  elseif(cpu MATCHES "^mips")
    set(arch mips)
  elseif(cpu MATCHES "^(powerpc64|ppc64)")
    set(arch powerpc64)
  elseif(cpu MATCHES "^(powerpc|ppc)")
    set(arch powerpc)
  elseif(cpu MATCHES "^sh")
    set(arch sh)
  else()
    message(FATAL_ERROR "to10: musl's architecture for '${multiarch}' is not known")
  endif()
  set(${out} ${arch} PARENT_SCOPE)
endfunction()

# The members of libc.a that the link took, from the map's first section.
function(linked_members map out)
  file(READ "${map}" text)
  string(REGEX REPLACE "\n(Discarded input sections|Allocating common symbols|Memory Configuration).*" "" text "${text}")
  string(REGEX MATCHALL "\n[^ \n]*/libc\\.a\\([^)\n]+\\)" lines "${text}")
  set(members "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\((.*)\\)$" "\\1" member "${line}")
    list(APPEND members "${member}")
  endforeach()
  list(REMOVE_DUPLICATES members)
  if(NOT members)
    message(FATAL_ERROR "to10: the link map ${map} names no member of libc.a")
  endif()
  set(${out} "${members}" PARENT_SCOPE)
endfunction()

# Works out which paragraphs of musl's copyright file (`musl_paragraphs`)
# cover the linked `members` on `arch`. Sets, in the caller: `taken`, the
# indexes of the paragraphs taken, in file order; `reason_<i>`, why each
# was; `covered_by_<member>`, the index of the paragraph covering each member.
macro(work_out_notices)
  set(taken "")
  set(star "")
  list(LENGTH musl_paragraphs count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET musl_paragraphs ${i} p)
    words("${p}" Files patterns)
    if(NOT patterns)
      continue()  # a standalone License paragraph
    endif()
    if(patterns STREQUAL "*")
      set(star ${i})
      continue()
    endif()
    set(reason_${i} "")
    set(whole_${i} FALSE)  # applies as a whole, whichever members it names
    foreach(pattern IN LISTS patterns)
      if(pattern MATCHES "^arch/([^/]+)/(.*)$")
        set(folder "${CMAKE_MATCH_1}")
        if((folder STREQUAL arch OR folder STREQUAL "*") AND NOT CMAKE_MATCH_2 MATCHES "^(bits/.*|crt_arch\\.h)$")
          if(NOT whole_${i})
            set(reason_${i} "${pattern} is compiled into every member")
          endif()
          set(whole_${i} TRUE)
        endif()
      elseif(pattern MATCHES "^src/(.*)/([^/]+)$")
        set(name "${CMAKE_MATCH_2}")
        string(REPLACE "/" ";" folders "${CMAKE_MATCH_1}")
        set(other_folder FALSE)
        foreach(folder IN LISTS folders)
          if(folder IN_LIST musl_architectures AND NOT folder STREQUAL arch)
            set(other_folder TRUE)
          endif()
        endforeach()
        if(other_folder)
          continue()
        elseif(name STREQUAL "*")
          # A whole folder: which members it replaced, the names cannot tell.
          if(NOT whole_${i})
            set(reason_${i} "${pattern} is musl's ${arch} code, which may replace any member")
          endif()
          set(whole_${i} TRUE)
          continue()
        endif()
        string(REGEX REPLACE "\\.[^.]*$" "" stem "${name}")
        glob_regex("${stem}" re)
        set(named "")
        foreach(member IN LISTS members)
          string(REGEX REPLACE "\\.[^.]*$" "" member_stem "${member}")
          if(member_stem MATCHES "${re}")
            set(covered_by_${member} ${i})
            list(APPEND named "${member}")
          endif()
        endforeach()
        if(named AND NOT whole_${i})
          list(JOIN named ", " named)
          set(reason_${i} "${pattern} names the linked ${named}")
        endif()
      endif()
    endforeach()
    if(reason_${i})
      list(APPEND taken ${i})
    endif()
  endforeach()
  if(star STREQUAL "")
    message(FATAL_ERROR "to10: ${MUSL_COPYRIGHT} has no 'Files: *' paragraph")
  endif()
  set(rest "")
  foreach(member IN LISTS members)
    if(NOT DEFINED covered_by_${member})
      set(covered_by_${member} ${star})
      list(APPEND rest "${member}")
    endif()
  endforeach()
  # A member named twice is covered by the last paragraph only: keep just
  # those paragraphs that still cover something, or that apply as a whole.
  set(kept "")
  foreach(i IN LISTS taken)
    set(covers FALSE)
    foreach(member IN LISTS members)
      if(covered_by_${member} EQUAL i)
        set(covers TRUE)
      endif()
    endforeach()
    if(covers OR whole_${i})
      list(APPEND kept ${i})
    endif()
  endforeach()
  if(rest)
    list(LENGTH rest n)
    list(GET rest 0 example)
    set(reason_${star} "Files: * covers the ${n} linked members that no other paragraph names, such as ${example}")
    list(APPEND kept ${star})
  endif()
  list(SORT kept COMPARE NATURAL)
  set(taken "${kept}")
endmacro()

# The text of a license named in musl's file: its standalone paragraph, or
# the body given in the paragraph itself.
function(license_text name paragraph out)
  foreach(p IN LISTS musl_paragraphs)
    if(p MATCHES "^License: ${name}\n")
      set(${out} "${p}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  field("${paragraph}" License first)
  if(first_body STREQUAL "")
    message(FATAL_ERROR "to10: ${MUSL_COPYRIGHT} gives no text for the license ${name}")
  endif()
  set(${out} "License: ${name}${first_body}" PARENT_SCOPE)
endfunction()

# SPDX names of the DEP-5 short names that can occur here.
set(spdx_Expat MIT)
set(spdx_MIT MIT)
set(spdx_BSD-2-clause BSD-2-Clause)
set(spdx_BSD-3-clause BSD-3-Clause)
set(spdx_ISC ISC)

# --- What the copyright file must carry.
set(copyrights "2026 The to10 authors")
set(licenses Expat)
set(license_texts "")
set(musl_comment "")
if(MAP AND LIBC AND MUSL_COPYRIGHT)
  read_text("${MUSL_COPYRIGHT}" musl_text)
  paragraphs_of("${musl_text}" musl_paragraphs)
  get_filename_component(libc_dir "${LIBC}" DIRECTORY)
  get_filename_component(multiarch "${libc_dir}" NAME)
  musl_architecture("${multiarch}" arch)
  linked_members("${MAP}" members)
  work_out_notices()
  foreach(i IN LISTS taken)
    list(GET musl_paragraphs ${i} p)
    copyright_lines("${p}" lines)
    list(APPEND copyrights ${lines})
    field("${p}" License name)
    if(NOT name IN_LIST licenses)
      list(APPEND licenses "${name}")
      license_text("${name}" "${p}" text)
      list(APPEND license_texts "${text}")
    endif()
    if(NOT MODE STREQUAL "check")
      list(GET lines 0 holder)
      set(line "to10: musl notice taken, ${holder}: ${reason_${i}}")
      restore_text(line)
      message(STATUS "${line}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES copyrights)
  string(CONCAT musl_comment
    "Comment: The executable is linked statically against musl\n"
    " (${MUSL_SOURCE}) for ${arch} and so holds code of both.\n"
    " musl's notices for the parts of it that the link took are given here\n"
    " as its Debian package ${MUSL_PACKAGE} gives them in ${MUSL_COPYRIGHT}.\n")
endif()

if(MODE STREQUAL "check")
  # The copyright file as written: the executable's paragraph and the
  # license texts.
  read_text("${OUT}" ours)
  paragraphs_of("${ours}" our_paragraphs)
  set(exe "")
  set(our_texts "")
  foreach(p IN LISTS our_paragraphs)
    if(p MATCHES "^Files: \\*/bin/to10\n")
      set(exe "${p}")
    elseif(p MATCHES "^License: ")
      list(APPEND our_texts "${p}")
    endif()
  endforeach()
  if(NOT musl_comment)
    message(FATAL_ERROR "to10: the check needs MAP, LIBC and MUSL_COPYRIGHT")
  elseif(exe STREQUAL "")
    message(FATAL_ERROR "to10: ${OUT} has no 'Files: */bin/to10' paragraph")
  endif()
  copyright_lines("${exe}" carried)
  field("${exe}" License carried_license)
  string(REPLACE " and " ";" carried_names "${carried_license}")
  # Every paragraph that covers a linked member, or applies as a whole, is
  # carried with its notice, license and license text ...
  set(faults "")
  foreach(line IN LISTS copyrights)
    if(NOT line IN_LIST carried)
      list(APPEND faults "the notice '${line}' is missing")
    endif()
  endforeach()
  foreach(name IN LISTS licenses)
    if(NOT name IN_LIST carried_names)
      list(APPEND faults "the license ${name} is not in 'License: ${carried_license}'")
    endif()
  endforeach()
  foreach(text IN LISTS license_texts)
    if(NOT text IN_LIST our_texts)
      string(REGEX MATCH "^License: [^\n]*" name "${text}")
      list(APPEND faults "the text of '${name}' is missing or differs")
    endif()
  endforeach()
  # ... and nothing is claimed that the link does not hold.
  foreach(line IN LISTS carried)
    if(NOT line IN_LIST copyrights)
      list(APPEND faults "'${line}' is carried, but no linked code is under that notice")
    endif()
  endforeach()
  foreach(name IN LISTS carried_names)
    if(NOT name IN_LIST licenses)
      list(APPEND faults "the license ${name} is carried, but no linked code is under it")
    endif()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " faults)
    restore_text(faults)
    message(FATAL_ERROR "to10: ${OUT} does not carry what the link calls for:\n  ${faults}")
  endif()
  list(LENGTH members n)
  list(LENGTH taken k)
  message(STATUS "to10: ${OUT}: the ${n} linked members of libc.a are covered by the ${k} musl notices it carries")
  return()
endif()

# --- Write it.
file(READ "${LICENSE_FILE}" expat)
string(FIND "${expat}" "Permission is hereby granted" at)
string(SUBSTRING "${expat}" ${at} -1 expat)
string(STRIP "${expat}" expat)
string(REPLACE "\n\n" "\n.\n" expat "${expat}")
string(REPLACE "\n" "\n " to10_expat_text " ${expat}")

set(to10_libc_files "")
if(musl_comment)
  list(JOIN copyrights "\n           " lines)
  list(JOIN licenses " and " license)
  string(CONCAT to10_libc_files
    "\nFiles: */bin/to10\n"
    "Copyright: ${lines}\n"
    "License: ${license}\n"
    "${musl_comment}")
endif()
set(to10_libc_license "")
foreach(text IN LISTS license_texts)
  string(APPEND to10_libc_license "\n\n${text}")
endforeach()
set(CPACK_PACKAGE_CONTACT "${CONTACT}")
configure_file("${TEMPLATE}" "${OUT}.new" @ONLY)
file(READ "${OUT}.new" text)
restore_text(text)
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")

set(spdx "")
foreach(name IN LISTS licenses)
  if(NOT DEFINED spdx_${name})
    message(FATAL_ERROR "to10: no SPDX name is known for the license ${name}")
  endif()
  list(APPEND spdx ${spdx_${name}})
endforeach()
list(REMOVE_DUPLICATES spdx)
list(JOIN spdx " AND " spdx)
file(WRITE "${SPDX_OUT}" "${spdx}\n")
