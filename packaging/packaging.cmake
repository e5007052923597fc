# The man page, the documentation and the packages: what `cmake --install`
# and cpack put beside the executable, set so that the .deb passes lintian
# and every package of one commit is the same bytes wherever it is built.
#
# Expects to10_musl_libc and musl_package from cmake/libc.cmake.

set(pkg_src "${CMAKE_CURRENT_LIST_DIR}")
set(doc_out "${PROJECT_BINARY_DIR}/doc")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${pkg_src}/changelog" "${pkg_src}/copyright.in" "${PROJECT_SOURCE_DIR}/LICENSE")

# --- The changelog's newest entry names the version and the packages' time.
file(STRINGS "${pkg_src}/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^to10 \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog does not start with an entry 'to10 (VERSION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest version is ${CMAKE_MATCH_1}, "
    "but project() says ${PROJECT_VERSION}: the two must be the same")
endif()
file(STRINGS "${pkg_src}/changelog" changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${changelog_trailer}")
execute_process(COMMAND date -u -d "${changelog_date}" +%s
  OUTPUT_VARIABLE changelog_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT changelog_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog: cannot read the date '${changelog_date}' of its newest entry")
endif()

set(CPACK_PACKAGE_CONTACT "to10 maintainers <maintainers@users.noreply.c-seed-216a79bd.example>")

# --- The copyright file: ours, and musl's paragraph where musl is linked,
# read from the copyright file of the Debian package that holds its libc.a.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
string(FIND "${license}" "Permission is hereby granted" at)
string(SUBSTRING "${license}" ${at} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " to10_expat_text " ${license}")

set(to10_libc_files "")
set(to10_libc_license "")
set(static_built_using "")
set(deb_refusal "")      # why this tree gives no .deb
set(package_refusal "")  # why it gives no package at all
if(CMAKE_CROSSCOMPILING AND NOT TO10_DEBIAN_ARCH)
  set(deb_refusal "the toolchain file does not name the target's Debian architecture (TO10_DEBIAN_ARCH)")
elseif(NOT to10_musl_libc)
  string(CONCAT deb_refusal "only the musl build is packaged as a .deb, and this tree links glibc, "
    "whose static image is 30 times the size and whose license puts extra terms on "
    "static linking. Install musl (Debian package ${musl_package}) and package a musl tree, "
    "such as the default one: cmake --preset default && cmake --build build && cd build && cpack -G DEB. "
    "cpack -G TGZ works in this tree")
else()
  execute_process(COMMAND dpkg-query -S "${to10_musl_libc}"
    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # "musl-dev:amd64: /usr/lib/x86_64-linux-musl/libc.a"
  string(REGEX MATCH "^[^:, ]+(:[^:, ]+)?" musl_pkg "${owner}")
  string(REGEX REPLACE ":.*" "" musl_pkg_name "${musl_pkg}")
  set(musl_copyright "/usr/share/doc/${musl_pkg_name}/copyright")
  if(musl_pkg)
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" "${musl_pkg}"
      OUTPUT_VARIABLE musl_source ERROR_QUIET)
  endif()
  if(NOT musl_source MATCHES "^([a-z0-9][a-z0-9.+-]+) ([^ ]+)$" OR NOT EXISTS "${musl_copyright}")
    string(CONCAT package_refusal "the musl linked (${to10_musl_libc}) is not from a Debian package, "
      "so neither its source version nor its copyright notice, which every binary copy must carry, is known")
    message(WARNING "to10: no packages from this tree: ${package_refusal}")
  else()
    set(static_built_using "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_2})")
    set(musl_source_text "source package ${CMAKE_MATCH_1}, version ${CMAKE_MATCH_2}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${musl_copyright}")
    file(READ "${musl_copyright}" text)
    # The paragraph for all of musl's files, and the text of its license.
    string(REGEX MATCH "(^|\n)Files: \\*\nCopyright: [^\n]*(\n [^\n]*)*\nLicense: [^\n]*" files "${text}")
    string(REGEX MATCH "Copyright: [^\n]*(\n [^\n]*)*" musl_lines "${files}")
    string(REGEX MATCH "\nLicense: ([^\n]*)$" _ "${files}")
    set(musl_license "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\n\nLicense: ${musl_license}\n [^\n]*(\n [^\n]*)*" license_paragraph "${text}")
    if(NOT musl_lines OR NOT license_paragraph)
      message(FATAL_ERROR "to10: cannot find musl's copyright and license in ${musl_copyright}")
    endif()
    string(REGEX REPLACE "^Copyright: " "" musl_lines "${musl_lines}")
    string(STRIP "${license_paragraph}" license_paragraph)
    string(CONCAT to10_libc_files
      "\nFiles: */bin/to10\n"
      "Copyright: 2026 The to10 authors\n"
      "           ${musl_lines}\n"
      "License: Expat and ${musl_license}\n"
      "Comment: The executable is linked statically against musl\n"
      " (${musl_source_text}) and so holds code of both.\n"
      " musl's copyright and license are given here as its Debian package\n"
      " ${musl_pkg_name} gives them in ${musl_copyright}.\n")
    set(to10_libc_license "\n\n${license_paragraph}")
  endif()
endif()
configure_file("${pkg_src}/copyright.in" "${doc_out}/copyright" @ONLY)

# --- The man page and the changelog, compressed with no name or time in
# the gzip header.
find_program(TO10_GZIP gzip REQUIRED)
set(gzipped)
foreach(pair "man/to10.1|to10.1" "packaging/changelog|changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 name)
  add_custom_command(OUTPUT "${doc_out}/${name}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/${from}" "${doc_out}/${name}"
    COMMAND "${TO10_GZIP}" -9nf "${doc_out}/${name}"
    DEPENDS "${PROJECT_SOURCE_DIR}/${from}"
    VERBATIM)
  list(APPEND gzipped "${doc_out}/${name}.gz")
endforeach()
add_custom_target(to10_docs ALL DEPENDS ${gzipped})

install(FILES "${doc_out}/to10.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${doc_out}/changelog.gz" "${doc_out}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- CPack. What its own settings cannot do is left to the scripts beside
# this file: pre-build.cmake refuses a package this tree must not make, sets
# the packages' time and adds the lintian overrides to the .deb;
# post-build.cmake adds Static-Built-Using, counts Installed-Size without the
# filesystem's blocks, and gives the entries fixed modes and a sorted order.
set(CPACK_PACKAGE_NAME to10)
set(CPACK_PACKAGE_VENDOR "to10 maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "to10 writes one fixed block of text to standard output, the lines to-10 1\nthrough to-10 99 and then end, and reports a failed write. It is one\nstatically linked executable.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)  # static: it needs no library
if(CMAKE_CROSSCOMPILING AND TO10_DEBIAN_ARCH)
  # Not the host's, which is what CPack would ask dpkg for.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TO10_DEBIAN_ARCH}")
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${TO10_DEBIAN_ARCH}")
endif()

set(CPACK_TO10_SOURCE_DATE_EPOCH "${changelog_epoch}")
set(CPACK_TO10_DEB_REFUSAL "${deb_refusal}")
set(CPACK_TO10_PACKAGE_REFUSAL "${package_refusal}")
set(CPACK_TO10_STATIC_BUILT_USING "${static_built_using}")
set(CPACK_TO10_LINTIAN_OVERRIDES "${pkg_src}/lintian-overrides")
set(CPACK_PRE_BUILD_SCRIPTS "${pkg_src}/pre-build.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${pkg_src}/post-build.cmake")
include(CPack)
