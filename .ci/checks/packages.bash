#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# Each target's packages in the release (.ci/lib/release.bash released):
# the .deb (lintian of the Debian release that built it, the Debian 13
# system's for Debian 13's; Static-Built-Using; its files; its to10 run,
# natively or under qemu; the size limit of that release's toolchain), the
# .rpm (rpmlint with its settings; its architecture, bundled(musl), no
# requires beyond rpmlib, the .deb's files; installed, run, verified and
# erased in a root of its own; the signed copy in the repository the same
# but for its signature), the .tar.gz (the .deb's files again), the
# copyright notices of each (.ci/lib/notices.py), all against the musl of
# the build root it was built in (the one that holds exactly the packages
# the release's buildinfo records for it), and the pacman package, in place
# of namcap, which no Debian release has (the .PKGINFO fields, every entry
# owned by root, nothing outside /usr but the metadata and nothing under
# /usr/local, the license file and man page, the .deb's very executable,
# static and of the target's ELF machine, `pacman -Qip`, and, installed into
# an empty root, `pacman -Qkk`, a run of to10 and its removal). Needs the
# release and the Debian 13 system.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
# shellcheck source=.ci/lib/targets.bash
. .ci/lib/targets.bash
needs keys release debian13
check "native packages" released native "$(dpkg --print-architecture)" "$native_limits" "$(uname -m)"
for target in "${targets[@]}"; do
  read -r preset arch _ limits rpm_arch <<<"$target"
  check "$preset packages" released "$preset" "$arch" "$limits" "$rpm_arch"
done
checks_main "$@"
