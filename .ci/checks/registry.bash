#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# release/publish --registry and the images as users take them
# (.ci/lib/registry.bash, docker.bash), each check building on those before
# it. Debian 12's docker-registry, unpacked from its package, on 127.0.0.1
# with TLS from a throwaway CA and an htpasswd login whose password CI makes
# and gives only on standard input; image keys made with cosign in a Debian
# 13 system made by mmdebstrap. 1.0.0, 1.0.1 and 1.0.2 published there
# (REPO: the same bytes as without --registry, and three files), 1.0.1
# again (nothing written), and a table of what publishing to a registry
# refuses. As users in the Debian 13 system: skopeo gives each tag as the
# archive's index; cosign verify and verify-attestation hold for every image
# and index; the README's lines run as written; podman with REPO's files
# pulls and runs the native image and arm64's, and refuses what the key did
# not sign; Debian 12's tools; a publication killed while it signs, run
# again; a change of image key. Then docker: Debian 12's engine and Debian
# 13's, each with a data root, an exec root and a socket of its own, no
# iptables and no bridge, reaching the registry by a name that resolves
# nowhere through a CONNECT proxy (.ci/lib/registry-proxy.py); the README's
# docker lines, the skopeo lines for a socket of docker's own; both engines
# stopped and nothing of theirs left; and neither password in a file of
# REPO, a log, docker's files or the output. Needs the releases and REPO;
# the machine's network (the registry's package, the user's system).
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo
net host
weight 3
previous=()
chained() { # NAME FUNCTION: a check after the one before, its output kept for the secrets' check
  check "${previous[@]}" "$1" reg_logged "$2"
  previous=(--after "$1")
}
chained "registry: docker-registry on 127.0.0.1, with TLS and a login" registry_server
chained "registry: a Debian 13 system with podman and cosign, the image keys" registry_user_system
chained "registry: publish 1.0.0, 1.0.1, 1.0.2, and 1.0.1 again" registry_publish
chained "registry: publish refusals" registry_refusals
chained "registry: tags and platforms, with skopeo" registry_tags
chained "registry: cosign verify and verify-attestation" registry_cosign
chained "registry: the README's lines" registry_readme
chained "registry: podman with REPO's policy pulls and runs" registry_podman
chained "registry: podman refuses what is not signed by the key" registry_podman_refusals
chained "registry: Debian 12's tools" registry_debian12
chained "registry: a publication killed while it signs, run again" registry_stopped
chained "registry: a change of image key" registry_key_change
chained "docker: Debian 12's and 13's engines, started by CI" docker_engines
chained "docker: the README's lines for the registry" docker_readme_registry
chained "docker: an unsigned image pulled and run" docker_unsigned
chained "docker: the release's archive, as the README has it" docker_archive
chained "docker: both engines stopped, nothing left" docker_left
check "${previous[@]}" "registry: no password in REPO, the logs or the output" registry_secrets
checks_main "$@"
