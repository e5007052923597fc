# cpack runs this after installing into its staging folder and before it
# packs that folder.

if(CPACK_TO10_PACKAGE_REFUSAL)
  message(FATAL_ERROR "to10: no packages from this tree: ${CPACK_TO10_PACKAGE_REFUSAL}.")
endif()
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_TO10_DEB_REFUSAL)
  message(FATAL_ERROR "to10: no .deb from this tree: ${CPACK_TO10_DEB_REFUSAL}.")
endif()

# Archive times and gzip headers follow SOURCE_DATE_EPOCH; unset, it is the
# time of the changelog's newest entry, as dpkg-buildpackage takes it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_TO10_SOURCE_DATE_EPOCH}")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(overrides "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(COPY_FILE "${CPACK_TO10_LINTIAN_OVERRIDES}" "${overrides}/to10")
endif()
