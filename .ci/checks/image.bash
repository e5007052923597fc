#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The release's container images as users take them
# (.ci/lib/image.bash): skopeo lists exactly the release's platforms; each
# image holds the executable and copyright file of its architecture's .deb,
# byte for byte and nothing else, an executable of the target's ELF class,
# byte order and machine, and its configuration and labels; `podman load`
# and `podman run` of the native image as root, and `podman pull
# --platform` and `podman run` of every other under qemu, registered in a
# user namespace's own binfmt_misc, print the 886 bytes with status 0 as
# user 65534, and with standard output on /dev/full exit 1 with the write
# error. podman runs with runc, the ulimits this machine can apply, no
# network, and a storage, configuration, /dev/shm and /var/lib of its own.
# 1.0.1's executable differs, and so do its image's digests. Needs the
# release and 1.0.1.
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later
weight 2
check "image: what the archive holds" release_image
check "image: native, with podman" image_native
check "image: the others, under qemu" image_foreign
check --after "image: what the archive holds" "image: a changed executable, other digests" image_digests_follow
checks_main "$@"
