#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# What the release holds: its signature, checked with gpgv as a user who
# downloaded it checks it, and refused once SHA256SUMS is changed; the SBOM
# (valid, whole, each package's musl the one of the root that built it, each
# image generated from its .deb, in agreement with the RPM's License, the
# .deb's Static-Built-Using and bundled(musl)), and a table of broken
# documents, each refused for its own reason; pacman.py's package of any
# tree (arch any, with an install script, the same bytes from files made
# under another umask, and a table of what it refuses); and --help of
# release/build, publish, rebuild and mirror, which exits 0 on standard
# output alone and gives a line, with a default, to each option of the
# command's table, each of which its parser takes, while an unknown option
# is exit 2 on standard error (.ci/lib/release.bash). Needs the keys and the
# release.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release
check "release: gpgv" release_gpgv
check "release: SBOM" release_sbom
check "release: a pacman package of any tree" pacman_tree
check "release: --help of each command" release_help
checks_main "$@"
