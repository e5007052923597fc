#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# dnf and zypper, each in a root of its own set up as the README says (the
# keyring package, then to10): install the newest, go back to 1.0.0 by
# version, upgrade again and remove to10; and each refuses each RPM
# repository that was tampered with (a changed .rpm re-indexed and
# re-signed, repodata changed after it was signed, repodata without its
# signature, packages and repodata signed by another key), with its own
# message (.ci/lib/repositories.bash). Needs REPO; serves it in this file's
# network namespace.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release repo
before_checks() { mkdir -p "$hosted" && http_server && publish "$repo"; }
check "dnf: install, back to 1.0.0, upgrade, remove" dnf_user
check "zypper: install, back to 1.0.0, upgrade, remove" zypper_user
check "dnf and zypper: refusals" rpm_refusals_run
checks_main "$@"
