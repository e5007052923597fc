# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit RISC-V (Debian riscv64), with Debian 13's toolchain
# only: Debian 12 has no musl for it. cmake --workflow --preset riscv64
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(to10_triplet riscv64-linux-gnu)
set(TO10_DEBIAN_ARCH riscv64)
set(to10_qemu riscv64)
set(to10_debian_release trixie)
set(to10_oci_platform linux/riscv64)
# Arch Linux RISC-V's name for it.
set(to10_pacman_arch riscv64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
