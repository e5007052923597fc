#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# REPO as release/publish makes it: the keyring packages
# (.ci/lib/keyring.bash: the .deb's fields, entries, md5sums, Installed-Size
# and lintian of Debian 13; the .rpm's tags, files, scriptlet and rpmlint;
# pacman's to10-keyring with to10-trusted, to10-revoked and an install
# script that dash reads), signed by REPO's key; pacman/
# (.ci/lib/pacman.bash: for each architecture, every version's package and
# the keyring's, each with its .sig; to10.db and to10.files naming the
# newest, with the very entries Debian 12's repo-add makes, owned by root,
# dated at the indexes' date, linking into one generation); the releases
# published again at the time of REPO's indexes (no byte changes) and in
# another folder under another umask (the same bytes); and a table of what
# publishing refuses (another key, an unsigned release, files that do not
# match SHA256SUMS, a version published with other bytes, a release made
# for another URL, a REPO that is not a to10 repository, one another
# publication holds, a key whose secret part GNUPGHOME lacks, refused in
# publish's name), each leaving REPO byte-identical; REPO's to10.repo and
# the other files that add it taken from its newest release, with a
# keyring package that carries the new to10.repo (.ci/lib/publish.bash).
# Needs the releases, REPO and the Debian 13 system (lintian); makes a
# release, in the machine's network.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian13
net host
check "publish: the keyring packages" repo_keyring_packages
check "publish: the pacman repository" pacman_repository
check "publish: again, and elsewhere" publish_again_elsewhere
check "publish: refusals" publish_refusals
check "publish: to10.repo and the other files that add REPO, from its newest release" publish_repo_files
checks_main "$@"
