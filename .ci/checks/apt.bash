#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# apt of Debian 12 and of Debian 13, each in a copy of its Debian root, set
# up as the README says (the keys checked against the announced
# fingerprint, the keyring package, to10.sources): installs the newest and
# runs it, goes back to 1.0.0 by version and upgrades again, and purge
# leaves only what the user added; it refuses each repository that was
# tampered with, re-signed by another key or not signed, and a keyring it
# cannot read, with its own release's message; and with by-hash a client
# that read 1.0.1's InRelease still gets the indexes it names once 1.0.2 is
# published, and without it does not (.ci/lib/repositories.bash,
# publish.bash). Needs REPO and the roots; serves REPO in this file's
# network namespace.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm debian-trixie
before_checks() { mkdir -p "$hosted" && http_server; }
for codename in bookworm trixie; do
  installed="apt, $codename: install, back to 1.0.0, upgrade, purge"
  check "$installed" apt_user $codename
  check --after "$installed" "apt, $codename: refusals" apt_refusals $codename
  check --after "$installed" "apt, $codename: a client holding 1.0.1's InRelease" apt_by_hash $codename
done
checks_main "$@"
