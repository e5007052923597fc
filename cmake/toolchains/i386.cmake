# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit x86 (Debian i386): cmake --workflow --preset i386
set(CMAKE_SYSTEM_PROCESSOR i686)
set(to10_triplet i686-linux-gnu)
set(TO10_DEBIAN_ARCH i386)
set(to10_qemu i386)
set(to10_debian_release trixie)
set(to10_oci_platform linux/386)
# Arch Linux 32's name for it.
set(to10_pacman_arch i686)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
