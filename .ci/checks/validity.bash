#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The indexes' validity (.ci/lib/validity.bash): every publication's
# indexes, pacman's databases too, are dated at it, hold 7 days and their
# signatures a day more, and nothing else expires (each SHA256SUMS.asc, the
# RPMs' signatures, a pacman package's .sig); `--valid-for 3` is kept by a
# renewal and a publication; a table of what publishing refuses about the
# time and the validity (0 or 61 days, a SOURCE_DATE_EPOCH that is not a
# number, one that leaves the indexes expired or older than REPO's, a
# renewal beside an extension not published, one with --add-key), each
# leaving REPO byte-identical; and `systemd-analyze verify` passes the
# units of release/systemd/ and fails a broken timer. Needs the releases
# and REPO.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo
net host
check "validity: 7 days from each publication, a day more for signatures, nothing else; --valid-for" validity_published
check "validity: refusals" validity_refusals
check "validity: the renewal's systemd units" systemd_units
checks_main "$@"
