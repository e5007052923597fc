#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# A publication of 1.0.2 onto 1.0.0 and 1.0.1, at the time of REPO's
# indexes, and a renewal, by the clock, each killed (SIGKILL, its whole
# process group) after each of its renames into REPO and before the next:
# it runs with CI's mv bound over /usr/bin/mv, which counts the renames into
# REPO and holds at the Kth until the kill. After each, apt-get update, dnf
# makecache and pacman -Sy read REPO, and a second run completes it to the
# bytes of an uninterrupted one (.ci/lib/publish.bash publish_killed).
# Needs REPO, the Debian 12 root and its pacman root, for an apt and a
# pacman client set up as the README says; serves REPO in this file's
# network namespace.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm pacman-bookworm
before_checks() {
  mkdir -p "$hosted" && http_server && publish "$repo" &&
    readme_setup apt-bookworm apt-bookworm "$key" >"$work/setup-apt.log" 2>&1 &&
    readme_setup pacman-bookworm pacman-bookworm "$key" >"$work/setup-pacman.log" 2>&1 ||
    { tail -20 "$work"/setup-*.log; return 1; }
}
check --limit 1200 "publish: killed at each step" publish_killed
checks_main "$@"
