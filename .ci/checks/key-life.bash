#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The release key's life (.ci/lib/keys.bash), each check building on those
# before it, the maintainer's clock real and the clients' moved by faketime
# (only onward, as a real one): in one REPO, apt of Debian 12 and 13, dnf,
# zypper and pacman 6.0 and 7.0, set up with the keyring package as the
# README says, install 1.0.0, take the key's extension with their usual
# upgrade and go on past its old expiry; copies that skipped it refuse and
# recover as the README says; a second key, certified by the first and
# added with --add-key, signs 1.0.2; the first retires by expiring, to
# 1.0.3, and every version still installs. In a second REPO the first key
# is revoked: every signature is then the second key's, and the clients
# refuse what the revoked key signed alone. A table of what publishing
# refuses about keys, each leaving REPO byte-identical, and the warning
# within 180 days. Needs the releases, REPO and every client's root; serves
# REPO in this file's network namespace, and makes its releases and keyring
# packages in the machine's (the Debian mirror).
# shellcheck source=.ci/lib/check.bash
. .ci/lib/check.bash
needs keys release later repo debian-bookworm debian-trixie pacman-bookworm pacman-trixie
before_checks() { mkdir -p "$hosted" && http_server; }
previous=()
chained() { # NAME FUNCTION
  check --limit 1200 "${previous[@]}" "$1" "$2"
  previous=(--after "$1")
}
chained "keys: 1.0.0 by the first key, clients set up" key_life_start
chained "keys: the first key extended, past its old expiry" key_life_extension
chained "keys: clients that skipped the extension" key_life_skipped
chained "keys: a second key, certified, then 1.0.2 by it" key_life_rotation
chained "keys: the first key retired, 1.0.3, every version" key_life_retirement
chained "keys: the first key revoked, in a second REPO" key_revocation
chained "keys: what the revoked key signed alone" revoked_refusals
chained "keys: what publishing refuses" keys_refusals
chained "keys: a warning within 180 days" keys_warning
checks_main "$@"
