# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM (Debian arm64): cmake --workflow --preset aarch64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(to10_triplet aarch64-linux-gnu)
set(TO10_DEBIAN_ARCH arm64)
set(to10_qemu aarch64)
set(to10_debian_release trixie)
set(to10_oci_platform linux/arm64)
# Arch Linux ARM's name for it.
set(to10_pacman_arch aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
