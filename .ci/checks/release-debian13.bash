#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The same commit released from inside a Debian 13 system, with the
# release's tools from Debian 13 and this machine's cache of build roots:
# the same SHA256SUMS (.ci/lib/release.bash release_from_debian13). Needs
# the release and the Debian 13 system; the Debian mirror.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release debian13
net host
weight cores
check "release: from a Debian 13 system" release_from_debian13
checks_main "$@"
