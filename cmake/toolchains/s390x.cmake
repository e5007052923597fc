# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for IBM Z, big-endian (Debian s390x): cmake --workflow --preset s390x
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(to10_triplet s390x-linux-gnu)
set(TO10_DEBIAN_ARCH s390x)
set(to10_qemu s390x)
set(to10_debian_release trixie)
set(to10_oci_platform linux/s390x)
# No Arch Linux port runs on s390x.
set(to10_pacman_arch none)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
