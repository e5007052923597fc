#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# GCC with musl and -Werror, its tests, and the executable's size; its
# install holds the executable, the man page, the copyright file and the
# changelog, and the executable writes the text; its packages refuse each
# SOURCE_DATE_EPOCH that is not a whole number of seconds, naming it and
# leaving no package, and take a good one (.ci/lib/builds.bash). Needs
# nothing.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
weight 2
check config_musl
check --after config_musl install_tree
check --after config_musl bad_epoch
checks_main "$@"
