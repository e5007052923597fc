# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
# What the cross toolchain files beside it share. Each sets, before it
# includes this file: CMAKE_SYSTEM_PROCESSOR; to10_triplet, the GNU triplet
# of Debian's cross compiler; TO10_DEBIAN_ARCH, the target's Debian
# architecture; to10_qemu, qemu-user's name for the target;
# to10_debian_release, the Debian release whose toolchain builds it in a
# release (release/build): the newest stable one with a musl for it;
# to10_oci_platform, the platform of its container image (OS/ARCH[/VARIANT]);
# and to10_pacman_arch, the architecture of its pacman package, as the Arch
# Linux port that runs on it names it, or none where no port does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER "${to10_triplet}-g++")

# The tests start the foreign executable through qemu-user, so no binfmt_misc
# registration is needed.
find_program(TO10_EMULATOR "qemu-${to10_qemu}-static" NO_CMAKE_FIND_ROOT_PATH
  DOC "qemu-user for the target (Debian package qemu-user-static)")
set(CMAKE_CROSSCOMPILING_EMULATOR "${TO10_EMULATOR}")
