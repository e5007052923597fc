#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The README's test command, as written there, then the test harness under
# ASan and UBSan against that build's to10 (.ci/lib/builds.bash). Needs
# nothing.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
weight 2
check readme_test_command
check --after readme_test_command sanitize
checks_main "$@"
