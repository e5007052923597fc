#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The same commit released again: without a key, from a clone on a tmpfs,
# under umask 077, another TMPDIR and an environment that tries every way
# in (compiler and linker flags, a toolchain file, a test filter, git
# attributes and line-end conversion), with the same SHA256SUMS and files;
# and signed, from another folder, byte-identical, signatures and
# repositories included (.ci/lib/release.bash). Needs the keys and the
# release; makes releases, in the machine's network (the Debian mirror).
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release
net host
weight cores
check "release: unsigned, elsewhere, in a hostile environment" release_unsigned_elsewhere
check "release: signed twice" release_signed_twice
checks_main "$@"
