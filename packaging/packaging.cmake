# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# The man page, the documentation and the packages: what `cmake --install`
# and cpack put beside the executable, set so that the .deb passes lintian,
# the .rpm rpmlint, and every package of one commit is the same bytes
# wherever it is built.
#
# Expects to10_musl_libc and musl_package from cmake/libc.cmake, and
# to10_link_map, the link map of the executable.

set(pkg_src "${CMAKE_CURRENT_LIST_DIR}")
set(doc_out "${PROJECT_BINARY_DIR}/doc")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${pkg_src}/changelog")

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

# --- Which packages this tree may make, and what its static executable
# holds of musl: the source package and version that Static-Built-Using and
# the RPM's bundled() name, and the copyright file whose notices go with it,
# all read from the Debian package that holds the libc.a of the link.
set(static_built_using "")
set(musl_version "")
set(musl_copyright "")
set(musl_pkg_name "")
set(musl_source_args "")
set(package_refusal "")  # why this tree gives no package
if(CMAKE_CROSSCOMPILING AND NOT TO10_DEBIAN_ARCH)
  set(package_refusal "the toolchain file does not name the target's Debian architecture (TO10_DEBIAN_ARCH)")
elseif(NOT to10_musl_libc)
  string(CONCAT package_refusal "this tree links glibc statically, and a static glibc executable "
    "must come with glibc's license terms (LGPL) and the means to relink it against another glibc, "
    "which this project does not provide; only musl builds are packaged. "
    "Install musl (Debian package ${musl_package}) and package a musl tree, such as the default one: "
    "cmake --preset default && cmake --build build && cd build && cpack. "
    "cmake --install still installs this tree's to10 on this machine")
else()
  execute_process(COMMAND dpkg-query -S "${to10_musl_libc}"
    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # "musl-dev:amd64: /usr/lib/x86_64-linux-musl/libc.a"
  string(REGEX MATCH "^[^:, ]+(:[^:, ]+)?" musl_pkg "${owner}")
  string(REGEX REPLACE ":.*" "" musl_pkg_name "${musl_pkg}")
  set(musl_copyright "/usr/share/doc/${musl_pkg_name}/copyright")
  if(musl_pkg)
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version} \${Version} \${Architecture}" "${musl_pkg}"
      OUTPUT_VARIABLE musl_source ERROR_QUIET)
  endif()
  if(NOT musl_source MATCHES "^([a-z0-9][a-z0-9.+-]+) ([^ ]+) ([^ ]+) ([a-z0-9-]+)$" OR NOT EXISTS "${musl_copyright}")
    string(CONCAT package_refusal "the musl linked (${to10_musl_libc}) is not from a Debian package, "
      "so neither its source version nor its copyright notice, which every binary copy must carry, is known")
    message(WARNING "to10: no packages from this tree: ${package_refusal}")
    set(musl_copyright "")
  else()
    set(static_built_using "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_2})")
    set(musl_version "${CMAKE_MATCH_2}")
    set(musl_source_args
      "--musl-source=${CMAKE_MATCH_1}" "--musl-source-version=${CMAKE_MATCH_2}"
      "--musl-version=${CMAKE_MATCH_3}" "--musl-arch=${CMAKE_MATCH_4}")
  endif()
endif()

# --- The copyright file: ours, and the notices of the musl code that the
# link took, which only the link map tells; so it is made at build time, by
# Debian's own parser of the format (python3-debian), which needs Debian's
# python3, not another one that may come first on PATH.
set(TO10_PYTHON3 /usr/bin/python3 CACHE FILEPATH "Debian's python3, with python3-debian")
execute_process(COMMAND "${TO10_PYTHON3}" -c "import debian.copyright"
  RESULT_VARIABLE no_debian OUTPUT_QUIET ERROR_QUIET)
if(no_debian)
  message(FATAL_ERROR "to10: ${TO10_PYTHON3} cannot import debian.copyright, which works out "
    "the packages' copyright file: install the Debian package python3-debian")
endif()
set(notices_args
  "--out=${doc_out}/copyright"
  "--spdx-out=${doc_out}/license.spdx"
  "--template=${pkg_src}/copyright.in"
  "--license=${PROJECT_SOURCE_DIR}/LICENSE"
  "--contact=${CPACK_PACKAGE_CONTACT}")
set(notices_outputs "${doc_out}/copyright" "${doc_out}/license.spdx")
if(musl_copyright)
  list(APPEND notices_args
    "--map=${to10_link_map}"
    "--libc=${to10_musl_libc}"
    "--musl-copyright=${musl_copyright}"
    "--musl-package=${musl_pkg_name}"
    ${musl_source_args})
  # What the release's SBOM says of the musl that the executable holds.
  list(APPEND notices_args "--sbom-out=${doc_out}/musl.json")
  list(APPEND notices_outputs "${doc_out}/musl.json")
endif()
add_custom_command(OUTPUT ${notices_outputs}
  COMMAND "${TO10_PYTHON3}" "${pkg_src}/notices.py" write ${notices_args}
  DEPENDS to10 "${pkg_src}/notices.py" "${pkg_src}/copyright.in"
    "${PROJECT_SOURCE_DIR}/LICENSE" ${musl_copyright}
  VERBATIM)
if(musl_copyright AND BUILD_TESTING)
  add_test(NAME Packaging.CopyrightCoversEveryLinkedMuslMember
    COMMAND "${TO10_PYTHON3}" "${pkg_src}/notices.py" check ${notices_args})
endif()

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
add_custom_target(to10_docs ALL DEPENDS ${gzipped} "${doc_out}/copyright")

install(FILES "${doc_out}/to10.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${doc_out}/changelog.gz" "${doc_out}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- The RPM's changelog, from the Debian one: "* Mon Dec 21 2026 Name
# <address> - VERSION-RELEASE" and a "- " line for each "  * " item.
set(rpm_release 1)
file(STRINGS "${pkg_src}/changelog" changelog_lines)
set(rpm_changelog "")
set(items "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^to10 \\(([^)]+)\\)")
    set(entry_version "${CMAKE_MATCH_1}")
    set(items "")
  elseif(line MATCHES "^  \\* (.*)")
    string(APPEND items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)")
    string(APPEND items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.*>)  (.*)$")
    set(who "${CMAKE_MATCH_1}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C date -u -d "${CMAKE_MATCH_2}" "+%a %b %d %Y"
      OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(rpm_changelog)
      string(APPEND rpm_changelog "\n")
    endif()
    string(APPEND rpm_changelog "* ${day} ${who} - ${entry_version}-${rpm_release}\n${items}")
  endif()
endforeach()
file(WRITE "${doc_out}/rpm-changelog" "${rpm_changelog}")

# --- The lintian overrides. A .deb is checked by the lintian of the Debian
# release that built it. lintian knows Static-Built-Using from 2.122.0
# (Debian 13) on, and calls an override of it unused; Debian 12's lintian
# (2.116) calls the field unknown. So the build's own release decides.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pkg_src}/lintian-overrides")
file(READ "${pkg_src}/lintian-overrides" lintian_overrides)
cmake_host_system_information(RESULT os_id QUERY DISTRIB_ID)
cmake_host_system_information(RESULT os_version QUERY DISTRIB_VERSION_ID)
if(os_id STREQUAL "debian" AND os_version MATCHES "^[0-9]+$" AND os_version LESS 13)
  string(APPEND lintian_overrides
    "# Static-Built-Using is deb-control(5)'s field for what a static executable\n"
    "# holds (dpkg 1.21.3 and later); this lintian predates it.\n"
    "to10: unknown-field Static-Built-Using\n")
endif()
file(CONFIGURE OUTPUT "${doc_out}/lintian-overrides" CONTENT "${lintian_overrides}" @ONLY)

# --- CPack. What its own settings cannot do is left to the scripts beside
# this file: cpack-options.cmake refuses a package this tree must not make,
# checks and sets the packages' time and gives the RPM its license;
# pre-build.cmake adds the lintian overrides to the .deb and gives the RPM's
# files their modes and times; post-build.cmake adds Static-Built-Using,
# counts Installed-Size without the filesystem's blocks, and gives the
# entries fixed modes and a sorted order.
set(CPACK_GENERATOR "DEB;RPM;TGZ")
set(CPACK_PACKAGE_NAME to10)
set(CPACK_PACKAGE_VENDOR "to10 maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "to10 writes one fixed block of text to standard output, the lines to-10 1\nthrough to-10 99 and then end, and reports a failed write. It is one\nstatically linked executable.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)  # static: it needs no library

set(CPACK_RPM_PACKAGE_RELEASE ${rpm_release})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE "${doc_out}/rpm-changelog")
set(CPACK_PACKAGE_RELOCATABLE OFF)  # CPack ORs it with CPACK_RPM_PACKAGE_RELOCATABLE
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DOCDIR}/copyright")
# The static link, declared as Fedora declares bundled code.
if(musl_version)
  set(CPACK_RPM_PACKAGE_PROVIDES "bundled(musl) = ${musl_version}")
endif()
# rpmbuild's brp-* scripts would strip and rewrite the executable after its
# time is set; the build host and time come from the package, not the builder.
set(CPACK_RPM_SPEC_INSTALL_POST "/bin/true")
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${CPACK_PACKAGE_CONTACT}\n"
  "%define _buildhost reproducible\n"
  "%define use_source_date_epoch_as_buildtime 1\n"
  "%define clamp_mtime_to_source_date_epoch 1")

if(CMAKE_CROSSCOMPILING AND TO10_DEBIAN_ARCH)
  # Not the host's, which is what CPack would ask dpkg and uname for: rpm's
  # name for each Debian architecture.
  set(rpm_arch_amd64 x86_64)
  set(rpm_arch_arm64 aarch64)
  set(rpm_arch_armel armv5tel)
  set(rpm_arch_armhf armv7hl)
  set(rpm_arch_i386 i686)
  set(rpm_arch_mips64el mips64el)
  set(rpm_arch_mipsel mipsel)
  set(rpm_arch_ppc64el ppc64le)
  set(rpm_arch_riscv64 riscv64)
  set(rpm_arch_s390x s390x)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TO10_DEBIAN_ARCH}")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE "${rpm_arch_${TO10_DEBIAN_ARCH}}")
  set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${TO10_DEBIAN_ARCH}")
  if(NOT CPACK_RPM_PACKAGE_ARCHITECTURE AND NOT package_refusal)
    set(package_refusal "rpm's name for the Debian architecture ${TO10_DEBIAN_ARCH} is not known")
  endif()
else()
  # The tarball's name gives its architecture, as the cross ones do.
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE host_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(host_arch)
    set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${host_arch}")
  endif()
endif()

set(CPACK_TO10_SOURCE_DATE_EPOCH "${changelog_epoch}")
set(CPACK_TO10_PACKAGE_REFUSAL "${package_refusal}")
set(CPACK_TO10_STATIC_BUILT_USING "${static_built_using}")
set(CPACK_TO10_SPDX_FILE "${doc_out}/license.spdx")
set(CPACK_TO10_LINTIAN_OVERRIDES "${doc_out}/lintian-overrides")
set(CPACK_PROJECT_CONFIG_FILE "${pkg_src}/cpack-options.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${pkg_src}/pre-build.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${pkg_src}/post-build.cmake")
include(CPack)
