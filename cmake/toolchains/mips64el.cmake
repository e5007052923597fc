# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit MIPS, little-endian (Debian mips64el): cmake --workflow --preset mips64el
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(to10_triplet mips64el-linux-gnuabi64)
set(TO10_DEBIAN_ARCH mips64el)
set(to10_qemu mips64el)
set(to10_debian_release bookworm)
set(to10_oci_platform linux/mips64le)
# No Arch Linux port runs on MIPS.
set(to10_pacman_arch none)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
