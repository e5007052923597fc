# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# REPO's keys, sourced by release/publish: held in a GNUPGHOME of the
# publication's own (keys_home, which the caller sets), apart from the
# maintainer's, so that what REPO serves is exactly what it imported. gpg
# merges what it imports into the keys it has: a newer self-signature (an
# extension), a revocation and a certification are added, and nothing REPO
# served before is lost, the self-signatures an extension replaced in the
# maintainer's keyring included, which bind the key at the times its older
# signatures were made.

# No secret key is here, so no agent is started.
keys_gpg() { GNUPGHOME=$keys_home gpg --batch --quiet --no-autostart "$@"; }

keys_import() { # KEYRING... (binary or armored)
  keys_gpg --import -- "$@" 2>/dev/null
}

# The public parts of FINGERPRINT... as the maintainer's keyring holds them
# (GNUPGHOME, or ~/.gnupg), imported; a key it does not have is left as it is.
keys_refresh() {
  local fpr
  for fpr in "$@"; do
    gpg --batch --export -- "$fpr" 2>/dev/null | keys_gpg --import 2>/dev/null
  done
  return 0
}

# A line per key, in the order they were imported: FINGERPRINT CREATED
# EXPIRES (0 for never) STATE, where STATE is live, expired or revoked at NOW.
keys_list() { # NOW
  keys_gpg --with-colons --fixed-list-mode --list-keys 2>/dev/null | awk -F: -v now="$1" '
    $1 == "pub" { validity = $2; created = $6; expires = ($7 == "" ? 0 : $7); want = 1; next }
    $1 == "fpr" && want {
      state = validity == "r" ? "revoked" : (expires && expires <= now ? "expired" : "live")
      print $10, created, expires, state; want = 0
    }'
}

# The primary keys' fingerprints in a listing of gpg --with-colons.
listed_keys() { awk -F: '$1 == "pub" { want = 1 } $1 == "fpr" && want { print $10; want = 0 }'; }

# The fingerprints of the keys a keyring file holds.
keyring_keys() { # KEYRING
  gpg --batch --with-colons --show-keys -- "$1" 2>/dev/null | listed_keys
}

# Whether a key of ISSUER... certified a user id of FINGERPRINT: a good
# certification (sig:! of class 10 to 13) whose issuer is one of them. gpg
# checks no certification by an expired or revoked issuer (it gives ?).
keys_certified() { # FINGERPRINT ISSUER...
  local fpr=$1 issuers
  shift
  issuers=" $* "
  keys_gpg --with-colons --check-signatures -- "$fpr" 2>/dev/null |
    awk -F: -v self="$fpr" -v issuers="$issuers" '
      $1 == "sig" && $2 == "!" && $11 ~ /^1[0-3]/ && $13 != self && index(issuers, " " $13 " ") { found = 1 }
      END { exit !found }'
}
