#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# Each cross target's command from the maintainer's guide, built with
# -Werror, its tests under qemu, and its executable's size against the
# limit of this machine's Debian release; a target whose release this is
# not is built and tested in its build root by the release
# (.ci/lib/builds.bash cross). Needs nothing.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
# shellcheck source=.ci/lib/targets.bash
. .ci/lib/targets.bash
weight 2
for target in "${targets[@]}"; do
  read -r preset _ <<<"$target"
  # shellcheck disable=SC2086 # the fields of the target, one argument each
  check "$preset" cross $target
done
checks_main "$@"
