#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The clients of a mirror while release/mirror copies REPO to it
# (.ci/lib/mirror.bash), on the servers and clients of the mirror's file,
# set up the same way first: while a copy slowed to 20 KiB/s switches the
# mirror from 1.0.1 to 1.0.2, apt of Debian 12 and 13 (with and without
# by-hash), dnf and zypper update and download round after round until
# three of their rounds have begun after the copy ended (bounded by time,
# never by a count of rounds), and .ci/lib/rounds.py reads the servers'
# logs: no failed step and no request to the origin but in a round the
# switch fell into, each client through both states; then a round split by
# the switch, made on purpose; then the mirror left behind past its
# indexes' validity while the origin is renewed, and copied again, with
# pacman 6.0 and 7.0 beside the others (set up with them first); and the
# daemon's password in none of the rounds or logs. It runs alone, with
# nothing beside it: beside the other files on 2 cores, zypper once
# took a package from the origin in a round after the switch, which the
# check takes for a fault. Needs REPO and the Debian and pacman roots.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm debian-trixie pacman-bookworm pacman-trixie
weight all
before_checks() {
  mirror_servers >"$work/servers.log" 2>&1 && mirror_set_up >"$work/set-up.log" 2>&1 ||
    { cat "$work/servers.log" "$work/set-up.log"; return 1; }
}
copy="mirror: clients updating and downloading during a slowed copy"
split="mirror: a round that the switch falls into, made on purpose"
check "$copy" mirror_during_copy
check --after "$copy" "$split" mirror_split
check --after "$split" "mirror: left behind past the validity, the origin renewed; copied again" mirror_left_behind
check --after "$copy" "mirror: no rsync password in the rounds of a slowed copy or the logs" mirror_secret
checks_main "$@"
