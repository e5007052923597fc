#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# clang and its tests, then clang-tidy and cppcheck over the compile
# database of that build, whose flags clang's own tools understand
# (.ci/lib/builds.bash). Needs nothing.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
weight 2
check config_clang
check --after config_clang tidy
check --after config_clang cppcheck_all
checks_main "$@"
