#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# release/rebuild, run as the README says from the published tarball's own
# copy, outside any checkout, on a copy of the release elsewhere: every file
# MATCHes; and on a copy whose buildinfo records a version the mirror lacks:
# no verdict, naming the package with both versions (.ci/lib/release.bash).
# Needs the keys and the release; makes pinned roots, in the machine's
# network (the Debian mirror).
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release
net host
weight cores
check "rebuild: every file matches" release_rebuilt
check "rebuild: a version the mirror lacks" rebuild_of_a_lost_version
checks_main "$@"
