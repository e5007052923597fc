#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# pacman of Debian 12 (6.0) and of Debian 13 (7.0) as users have it, each in
# a copy of its pacman root (which stands in for an Arch Linux system), in
# this file's network namespace, where only lo is up (pacman asks a
# keyserver for a key it does not know) and REPO is served: set up with the
# README's lines (the keyring package from the file, whose install script
# populates pacman's keyring, the pacman.conf section, pacman -Sy to10), it
# installs 1.0.2 and runs it, passes pacman -Qkk and -Fl, installs arm64's
# package into a root of its own and runs it under qemu, goes back to 1.0.0
# by its address and upgrades again; at 1.0.1 it refuses a changed package,
# a database signed by another key and one without its signature, keeping
# 1.0.1 (.ci/lib/pacman.bash). Needs REPO and the pacman roots.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release repo pacman-bookworm pacman-trixie
before_checks() { mkdir -p "$hosted" && http_server; }
check "pacman: a network namespace with only lo, REPO served in it" pacman_server
for codename in bookworm trixie; do
  installed="pacman, $codename: install, run, back to 1.0.0, upgrade"
  check "$installed" pacman_user $codename
  check --after "$installed" "pacman, $codename: refusals" pacman_refusals $codename
done
checks_main "$@"
