#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# clang-format of every C and C++ file, the man page with groff's warnings,
# every bash file checked by shellcheck as it runs (with what it sources), and
# reuse lint, which fails for a file added without a notice
# (.ci/lib/builds.bash). Needs nothing.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
check format
check man_page
check shellcheck shellcheck_all
check reuse_lint
checks_main "$@"
