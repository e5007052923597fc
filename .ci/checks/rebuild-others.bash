#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# release/rebuild of a release made by the commit before the release tools
# moved to release/ (its roots given today's packages, so that it takes the
# roots made already), with that commit's own packaging/rebuild: every file
# MATCHes; and of another program's packages beside this release's tarball
# and buildinfo: DIFF, naming each package (.ci/lib/release.bash). Needs the
# keys and the release; the Debian mirror.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release
net host
weight cores
check "rebuild: a release made before release/" release_before_the_move
check "rebuild: another program's packages" rebuild_of_another_program
checks_main "$@"
