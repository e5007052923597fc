# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The targets CI builds and checks, sourced by .ci/run (for their cross
# tools) and by the files of checks.

# This machine's Debian release.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# The cross targets: preset, Debian architecture, GNU triplet of Debian's
# cross compiler, the largest the executable may be, in bytes, as each
# Debian release's toolchain builds it (none where that release has no musl
# for it), and rpm's name for the architecture.
native_limits=bookworm=24576,trixie=28672
targets=(
  "aarch64 arm64 aarch64-linux-gnu bookworm=73728,trixie=40960 aarch64"
  "armhf armhf arm-linux-gnueabihf bookworm=24576,trixie=24576 armv7hl"
  "i386 i386 i686-linux-gnu bookworm=28672,trixie=28672 i686"
  "s390x s390x s390x-linux-gnu bookworm=28672,trixie=32768 s390x"
  "armel armel arm-linux-gnueabi bookworm=34816,trixie=36864 armv5tel"
  "mips64el mips64el mips64el-linux-gnuabi64 bookworm=49152 mips64el"
  "mipsel mipsel mipsel-linux-gnu bookworm=34816 mipsel"
  "ppc64el ppc64el powerpc64le-linux-gnu bookworm=32768,trixie=32768 ppc64le"
  "riscv64 riscv64 riscv64-linux-gnu trixie=32768 riscv64"
)
# limit_in LIMITS CODENAME: the limit for that release's toolchain, or nothing.
limit_in() { tr , '\n' <<<"$1" | sed -n "s/^$2=//p"; }
