#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# Every command that .ci/ and release/ name outside comments, and that is on
# this machine, comes from a package of a brand-new machine
# (.ci/new-machine.txt, the list of its image) or of .ci/run's lists, with
# what they depend on and recommend as install_missing installs them: a tool
# found here by chance would pass CI here and fail it on a new machine
# (.ci/lib/builds.bash tools). Needs nothing.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
check tools
checks_main "$@"
