#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The clients through the indexes' validity, their clocks moved by faketime,
# over a copy of REPO (.ci/lib/validity.bash): renewed six days on by the
# command of the systemd service, every client goes on updating past the
# first validity; 1.0.1's REPO replayed, its files re-dated, once its
# validity is over and once its signatures have expired, to the clients and
# to brand-new ones set up as the README says; REPO past its validity with
# no renewal, then past its signatures' expiry, to both; and renewed by
# MAINTAINING's cron line, which every client takes again: each as the
# table validity_outcomes says. Needs REPO and every client's root; sets up
# one client of each kind first, and serves REPO in this file's network
# namespace.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm debian-trixie pacman-bookworm pacman-trixie
# The clients that read REPO before: one of each kind, set up as the README says.
before_checks() {
  local kind
  mkdir -p "$hosted" && http_server && publish "$repo" || return 1
  for kind in "${validity_kinds[@]}"; do
    readme_setup "$kind" "$kind" "$key" >"$work/setup-$kind.log" 2>&1 || { tail -20 "$work/setup-$kind.log"; return 1; }
  done
  dnf_stop_agents
}
check "validity: renewed before it runs out, every client goes on" validity_renewed
check --after "validity: renewed before it runs out, every client goes on" \
  "validity: an old REPO replayed, to the clients and to new ones" validity_replayed
check --after "validity: an old REPO replayed, to the clients and to new ones" \
  "validity: past it with no renewal, then renewed" validity_lapsed
checks_main "$@"
