# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# cpack reads this for each generator before it makes anything, so what is
# refused here leaves no package behind, not even a half-made one.

if(CPACK_TO10_PACKAGE_REFUSAL)
  message(FATAL_ERROR "to10: no package (.deb, .rpm or .tar.gz) from this tree: ${CPACK_TO10_PACKAGE_REFUSAL}.")
endif()

# Archive times and gzip headers follow SOURCE_DATE_EPOCH; unset, it is the
# time of the changelog's newest entry, as dpkg-buildpackage takes it. Set,
# it must be what the reproducible-builds convention says, a whole number of
# seconds, and one that a .deb's ar header holds (12 digits): tar takes
# anything else for a date before time began.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TO10_SOURCE_DATE_EPOCH}")
endif()
string(REGEX REPLACE "^0+(.)" "\\1" digits "$ENV{SOURCE_DATE_EPOCH}")
string(LENGTH "${digits}" length)
if(NOT digits MATCHES "^[0-9]+$" OR length GREATER 12)
  message(FATAL_ERROR "to10: SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', which is not a whole "
    "number of seconds since 1970-01-01 00:00 UTC (such as ${CPACK_TO10_SOURCE_DATE_EPOCH}, "
    "and at most 12 digits); set it to one, or unset it to take the time of the changelog's newest entry.")
endif()

# The license is worked out from the link, after configure wrote CPack's
# settings.
if(CPACK_GENERATOR STREQUAL "RPM")
  file(STRINGS "${CPACK_TO10_SPDX_FILE}" CPACK_RPM_PACKAGE_LICENSE LIMIT_COUNT 1)
endif()
