# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit POWER, little-endian (Debian ppc64el): cmake --workflow --preset ppc64el
set(CMAKE_SYSTEM_PROCESSOR powerpc64le)
set(to10_triplet powerpc64le-linux-gnu)
set(TO10_DEBIAN_ARCH ppc64el)
set(to10_qemu ppc64le)
set(to10_debian_release trixie)
set(to10_oci_platform linux/ppc64le)
# Arch POWER's name for it.
set(to10_pacman_arch powerpc64le)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
