#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# How soon a client takes a new release (.ci/lib/upgrades.bash):
# unattended-upgrades in a Debian 12 client set up as the README says
# takes 1.0.1 with the README's file alone, neither with Debian's own
# patterns nor with one on the system's codename, then 1.0.2 at its daily
# run; dnf, with REPO's to10.repo as to10-release installs it, does not see
# a release published after it read REPO 5 hours on, sees it 7 hours on,
# and without metadata_expire does not 7 hours on. Needs REPO and the
# Debian 12 root; serves REPO in this file's network namespace.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm
before_checks() { mkdir -p "$hosted" && http_server; }
check "unattended-upgrades: which patterns take a new release" uu_patterns
check --after "unattended-upgrades: which patterns take a new release" "unattended-upgrades: the daily run" uu_daily
check "dnf: an upgrade within and after metadata_expire, and with --refresh" dnf_expire
checks_main "$@"
