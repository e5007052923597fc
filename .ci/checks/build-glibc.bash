#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# GCC with glibc and its tests; the glibc tree refuses every package (.deb,
# .rpm, .tar.gz), saying why, and installs all the same
# (.ci/lib/builds.bash). Needs nothing.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
weight 2
check config_glibc
check --after config_glibc glibc_packages
checks_main "$@"
