#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# What the release refuses, as a table of cases, each with its exit status
# and the line that says why, DIR as it was, no SHA256SUMS and no
# temporary folder left; the commit rather than the work tree (a sparse
# checkout, an untracked toolchain file, a DIR that looks like an option);
# two releases into one DIR, the second refused while the first runs; a
# disk that fills as SHA256SUMS is written; and the release stopped by
# SIGINT, SIGTERM and SIGHUP while it makes a build root, while it builds
# and while it makes the images, leaving no process, mount, root or folder
# (.ci/lib/release.bash). Needs the keys; makes releases, in the machine's
# network (the Debian mirror).
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys
net host
weight cores
check "release: refusals" release_refusals
check "release: the commit, not the work tree" release_of_the_commit
check "release: two into one DIR" release_one_dir_two_releases
check "release: a disk that fills" release_disk_full
check "release: interrupted" release_interrupts
checks_main "$@"
