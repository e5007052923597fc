#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# Clients behind a cache (.ci/lib/caches.bash), all on 127.0.0.1 in this
# file's network namespace: the tree's nginx site over HTTPS as BASE, with a
# port, and Debian's apt-cacher-ng and approx in front of it, set up with
# the README's lines; a Debian 12 client behind each, set up as the README
# says, installs 1.0.1. Then 1.0.2 is published into the origin, and the
# origin renewed: the time until each client sees it (approx's clock moved
# on past its interval), apt refusing approx's old InRelease past its
# validity, and approx's interval shortened as the README says. Needs REPO
# and the Debian 12 root.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm
servers="caches: the origin, apt-cacher-ng and approx, on 127.0.0.1"
clients="caches: a client behind each, as the README says"
publication="caches: a new release, through each"
check "$servers" caches_servers
check --after "$servers" "$clients" caches_clients
check --after "$clients" "$publication" caches_publication
check --after "$publication" "caches: a renewal, through each; past its validity; approx's interval shortened" caches_renewal
check --after "$servers" "caches: the daemons stopped" caches_stopped
checks_main "$@"
