# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# cpack runs this after installing into its staging folder and before it
# packs that folder.

set(staging "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(overrides "${staging}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(COPY_FILE "${CPACK_TO10_LINTIAN_OVERRIDES}" "${overrides}/to10")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  # rpmbuild packs the staging folder as it finds it, so it gets the modes
  # and times that post-build.cmake gives the other packages: 0755 for
  # folders and executables, 0644 for the rest, whatever the umask, and
  # SOURCE_DATE_EPOCH (rpm's clamp only lowers later times).
  foreach(step "chmod u=rwX,go=rX" "touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH}")
    separate_arguments(step UNIX_COMMAND "${step}")
    execute_process(COMMAND find "${staging}" -mindepth 1 -exec ${step} {} +
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "to10: could not set the modes and times in ${staging}")
    endif()
  endforeach()
endif()
