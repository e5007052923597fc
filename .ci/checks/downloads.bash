#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# REPO served over HTTP on 127.0.0.1, in this file's network namespace,
# and the README's download check of every version with the keyring REPO
# serves (.ci/lib/publish.bash). Needs REPO.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release repo
check "HTTP server on 127.0.0.1" http_server
check --after "HTTP server on 127.0.0.1" "download check of every version" download_check
checks_main "$@"
