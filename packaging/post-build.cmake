# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# cpack runs this once it has made the packages, on the copies in its
# staging area (CPACK_PACKAGE_FILES), before it moves them to the build tree.
#
# CPack 3.25 can neither add a control field of ours nor pack a tarball in
# sorted order, and it sums Installed-Size from the build filesystem's
# blocks; so the .deb is unpacked and packed again with dpkg-deb, and the
# tarball is packed again with GNU tar.

set(epoch "$ENV{SOURCE_DATE_EPOCH}")  # checked and set by cpack-options.cmake

# A step that fails takes the packages of this run with it, so that no
# half-made one is left for cpack to hand over.
function(fail why)
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(REMOVE_RECURSE "${package}" "${package}.tree")
  endforeach()
  message(FATAL_ERROR "to10: ${why}; no package was made.")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    fail("'${command}' failed (${failed})")
  endif()
endfunction()

# Installed-Size as dpkg-gencontrol counts it: each regular file rounded up
# to KiB, and 1 KiB for every other entry.
function(installed_size root out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_DIRECTORY "${root}/${entry}" OR IS_SYMLINK "${root}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${root}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  set(${out} ${kib} PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    run(dpkg-deb --raw-extract "${package}" "${tree}")
    # Folders are made under the builder's umask, and so may be what the
    # extraction makes: give each entry the mode a package's files have,
    # 0755 for folders and executables and 0644 for the rest.
    run(chmod -R u=rwX,go=rX "${tree}")
    file(READ "${tree}/DEBIAN/control" control)
    installed_size("${tree}" kib)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    # What the static executable holds of other packages (deb-control(5)).
    string(STRIP "${control}" control)
    string(APPEND control "\nStatic-Built-Using: ${CPACK_TO10_STATIC_BUILT_USING}\n")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    # dpkg-deb takes each entry's time as it finds it.
    run(find "${tree}" -exec touch --no-dereference --date=@${epoch} {} +)
    run(dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${package}")
    file(REMOVE_RECURSE "${tree}")
  elseif(package MATCHES "\\.tar\\.gz$")
    get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
    get_filename_component(parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
    execute_process(
      # The same modes as in the .deb, whatever the umask.
      COMMAND tar --create --format=gnu --sort=name --mtime=@${epoch}
        --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
        --directory "${parent}" "${top}"
      COMMAND gzip -9n
      OUTPUT_FILE "${package}"
      RESULTS_VARIABLE results)
    if(NOT results MATCHES "^0;0$")
      fail("packing ${package} again with tar and gzip failed (${results})")
    endif()
  endif()
endforeach()
