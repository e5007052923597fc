# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit MIPS, little-endian (Debian mipsel): cmake --workflow --preset mipsel
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(to10_triplet mipsel-linux-gnu)
set(TO10_DEBIAN_ARCH mipsel)
set(to10_qemu mipsel)
set(to10_debian_release bookworm)
set(to10_oci_platform linux/mipsle)
# No Arch Linux port runs on MIPS.
set(to10_pacman_arch none)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
