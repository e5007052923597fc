#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The tools that mirror operators copy BASE with (.ci/lib/mirror-tools.bash),
# all on 127.0.0.1 in this file's network namespace: the README's lines for
# debmirror (Debian's, on the machine) and dnf reposync (in a Debian 12 root
# of its own), run as written against REPO served by the tree's nginx site,
# 1.0.1's then 1.0.2's, each keeping REPO's bytes; apt of Debian 12 and dnf,
# set up with both servers as the README says, install from the copies,
# upgrade from them, and refuse them once their indexes have run out, as
# debmirror and reposync refuse BASE then; createrepo_c over a copy,
# refused by the README's dnf set-up. Needs REPO, the Debian 12 root and
# the reposync root.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm reposync-bookworm
copied="mirror-tools: debmirror and dnf reposync copy 1.0.1's REPO as the README says"
set_up="mirror-tools: apt and dnf set up with the copies first install from them"
again="mirror-tools: 1.0.2's REPO copied again, by-hash too"
upgraded="mirror-tools: the clients upgrade from the copies"
check "$copied" tools_copy_101
check --after "$copied" "$set_up" tools_set_up
check --after "$set_up" "$again" tools_copy_102
check --after "$again" "$upgraded" tools_upgraded
check --after "$upgraded" "mirror-tools: the copies refused once their indexes have run out, and BASE by the tools" tools_refused
check --after "$again" "mirror-tools: createrepo_c over a copy, refused by the README's dnf set-up" tools_recreated
check --after "$copied" "mirror-tools: aptly, signed by its own key, refused by the README's apt set-up" tools_aptly
checks_main "$@"
