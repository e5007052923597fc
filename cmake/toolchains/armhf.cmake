# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM, hard float (Debian armhf): cmake --workflow --preset armhf
set(CMAKE_SYSTEM_PROCESSOR arm)
set(to10_triplet arm-linux-gnueabihf)
set(TO10_DEBIAN_ARCH armhf)
set(to10_qemu arm)
set(to10_debian_release trixie)
set(to10_oci_platform linux/arm/v7)
# Arch Linux ARM's name for it (ARMv7, hard float).
set(to10_pacman_arch armv7h)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
