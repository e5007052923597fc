#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# REPO on real servers and release/mirror (.ci/lib/mirror.bash), all on
# 127.0.0.1 in this file's network namespace: Debian's nginx with
# release/nginx-site.conf (CI's address, certificate and folder in its six
# lines) as the origin, and a second nginx serving a mirror that
# release/mirror feeds through Debian's rsync daemon (a module only CI's
# login may write, its password on a tmpfs): each file's Cache-Control, the
# links followed, 304 for InRelease asked again. apt of Debian 12 and 13
# (with and without by-hash), dnf, zypper and pacman 6.0 and 7.0, set up
# with both servers as the README says, install 1.0.1 from the mirror
# alone; with the mirror down, or without 1.0.2's packages, they go to the
# origin. The copy killed at each
# of its steps and run again (.ci/lib/served.py: the mirror serves the old
# state or the new); what release/mirror refuses; a renewal killed at
# work, whose folder in REPO nginx does not serve and release/mirror does
# not copy but removes; HOST:PATH over sshd; and the daemon's password in
# none of the logs. The clients during a copy are mirror-copy's. Needs REPO
# and the Debian and pacman roots.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm debian-trixie pacman-bookworm pacman-trixie
servers="mirror: nginx, the origin and a mirror, and an rsync daemon, on 127.0.0.1"
clients="mirror: clients with both servers, as the README says"
fallback="mirror: down, or without a file: the clients go to the origin"
check "$servers" mirror_servers
check --after "$servers" "$clients" mirror_set_up
check --after "$clients" "$fallback" mirror_fallback
check --after "$servers" "mirror: the copy killed at each of its steps, run again" mirror_killed
check --after "$servers" "mirror: refusals, and names that look like options" mirror_refusals
check --after "$servers" "mirror: a publication killed at work, its folder in REPO neither served nor copied, and removed" \
  mirror_publication_killed
check --after "$servers" "mirror: HOST:PATH, over ssh; a mirror of a mirror" mirror_over_ssh
check --after "$servers" "mirror: no rsync password in the mirror or the logs" mirror_secret
checks_main "$@"
