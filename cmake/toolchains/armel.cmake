# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM, soft float (Debian armel): cmake --workflow --preset armel
set(CMAKE_SYSTEM_PROCESSOR arm)
set(to10_triplet arm-linux-gnueabi)
set(TO10_DEBIAN_ARCH armel)
set(to10_qemu arm)
set(to10_debian_release trixie)
set(to10_oci_platform linux/arm/v5)
# No Arch Linux port: Arch Linux ARM ended ARMv5 in 2022.
set(to10_pacman_arch none)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
