# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of the release key's life (the functions of
# .ci/checks/): the maintainer's clock is real, the clients' is
# moved by faketime. In one REPO, the key that signed 1.0.0 is extended, a
# second key is added, certified by it, and signs 1.0.2, and the first
# retires by expiring before 1.0.3; apt in Debian 12 and 13, dnf, zypper
# and pacman 6.0 and 7.0 follow with their usual upgrades, and past the first key's old expiry
# still update and install every version, while a client of each that never
# upgraded fails and recovers as the README says. In a second REPO the
# first key is revoked once the second is there: everything it signed is
# signed again, and the clients keep working and refuse what the revoked key
# signed alone. Last, what publishing refuses about keys, in a table.
#
# A client's clock only moves on, as a real one does: apt takes a Release
# older than the one it has for that one, and would not read it. Once a
# REPO's clients are moved on (clock_of), every publication into it is
# dated an hour after the one before (SOURCE_DATE_EPOCH), which is when its
# clients look: the maintainer's daily renewals keep it valid until then.

life_home=$work/gnupg-life     # the maintainer's keyring through the key's life
revoke_home=$work/gnupg-revoke # the same from the second key on, where the first is revoked
life_repo=$work/repo-life
revoke_repo=$work/repo-revoke
release_102k=$work/release-1.0.2-second-key
release_103k=$work/release-1.0.3-second-key
client_kinds=(apt-bookworm apt-trixie dnf zypper "${pacman_kinds[@]}")
gpg_homes+=("$life_home" "$revoke_home")

# A copy of a GNUPGHOME, without the sockets of the agent of the original.
gnupg_copy() { rm -rf "$2" && mkdir -p "$(dirname "$2")" && cp -a "$1" "$2" && rm -f "$2"/S.* && chmod 700 "$2"; }
# gpg --quick-gen-key lists the key it made on standard output.
life_gpg() { GNUPGHOME=$life_home gpg --batch --quiet --passphrase '' --pinentry-mode loopback "$@" >/dev/null; }
expiry_of() { # HOME FINGERPRINT
  GNUPGHOME=$1 gpg --batch --with-colons --list-keys -- "$2" | awk -F: '$1 == "pub" { print $7; exit }'
}

declare -A clock_of=()
clients_clock() { echo "${clock_of[$1]:-now}"; } # REPO
# publish_as HOME REPO ARGS...: release/publish as the maintainer whose
# keyring is HOME, at the time REPO's clients look, then the server shows
# REPO.
publish_as() {
  local home=$1 into=$2 dated=()
  shift 2
  if [ -n "${clock_of[$into]:-}" ]; then
    clock_of[$into]=$((clock_of[$into] + 3600))
    dated=(SOURCE_DATE_EPOCH="${clock_of[$into]}")
  fi
  # In the machine's network: a change of keys makes the keyring packages in
  # a build root, brought up to date from the Debian mirror.
  host_net env "${dated[@]}" GNUPGHOME="$home" release/publish "$@" "$into" >"$work/life-publish.log" 2>&1 &&
    indexes_dated "$into" 7 ${clock_of[$into]:+"${clock_of[$into]}"} || { cat "$work/life-publish.log"; return 1; }
  tail -1 "$work/life-publish.log"
  publish "$into"
}
# REPO's clients move their clock on to TIME, and REPO is renewed then.
clients_move_on() { # HOME REPO TIME
  clock_of[$2]=$(($3 - 3600))
  publish_as "$1" "$2" --renew
}

# A client does ACTION at TIME: update, upgrade, or install VERSION (down
# or up), as its users do. dnf and zypper keep what they read for a while
# before they read it again (metadata_expire, autorefresh's delay), longer
# than CI's steps are apart: they read it afresh each time.
client_do() { # NAME KIND TIME ACTION [VERSION]
  local name=$1 kind=$2 t=$3
  case $kind:$4 in
  apt-*:update) client_apt "$name" "$t" update ;;
  apt-*:upgrade) client_apt "$name" "$t" update && client_apt "$name" "$t" upgrade ;;
  apt-*:install) client_apt "$name" "$t" install --allow-downgrades "to10=$5" ;;
  dnf:update) client_dnf "$name" "$t" --refresh makecache ;;
  dnf:upgrade) client_dnf "$name" "$t" --refresh upgrade ;;
  dnf:install)
    if [ "$(printf '%s\n' "$5" "$(client_version "$name" dnf)" | sort -V | head -1)" = "$5" ]; then
      client_dnf "$name" "$t" --refresh downgrade "to10-$5"
    else
      client_dnf "$name" "$t" --refresh install "to10-$5"
    fi
    ;;
  zypper:update) client_zypper "$name" "$t" refresh ;;
  zypper:upgrade) client_zypper "$name" "$t" refresh && client_zypper "$name" "$t" update ;;
  zypper:install) client_zypper "$name" "$t" refresh && client_zypper "$name" "$t" install --oldpackage "to10-$5" ;;
  pacman-*:update) client_pacman "$name" "$t" -Sy ;;
  pacman-*:upgrade) client_pacman "$name" "$t" -Syu ;;
  pacman-*:install) client_pacman "$name" "$t" -U "$url/pacman/$(uname -m)/to10-$5-1-$(uname -m).pkg.tar.zst" ;;
  esac
}
# every PREFIX TIME ACTION [VERSION] [WANT]: each kind's client does it; with
# WANT, to10 WANT must then be installed, and run.
every() {
  local prefix=$1 t=$2 action=$3 v=${4:-} want=${5:-} kind rc=0 log
  for kind in "${client_kinds[@]}"; do
    log=$work/client-$prefix-$kind.log
    if ! client_do "$prefix-$kind" "$kind" "$t" "$action" "$v" >"$log" 2>&1; then
      echo "$prefix-$kind: $action $v failed:"
      tail -15 "$log"
      rc=1
    elif [ -n "$want" ] && { [ "$(client_version "$prefix-$kind" "$kind")" != "$want" ] || ! client_runs "$prefix-$kind"; }; then
      echo "$prefix-$kind: after $action $v, to10 '$(client_version "$prefix-$kind" "$kind")' is there, not $want that runs"
      rc=1
    fi
  done
  dnf_stop_agents
  [ $rc -eq 0 ] && echo "$(date -u -d "@${t/now/$(date +%s)}" +%Y-%m-%d): every client did $action${v:+ $v}${want:+ and runs $want}"
  return $rc
}
# The keyring package version each kind's client holds.
keyring_versions() { # PREFIX
  local kind
  for kind in "${client_kinds[@]}"; do
    case $kind in
    apt-*) chroot "$clients/$1-$kind" dpkg-query -W -f='${Version}' to10-archive-keyring ;;
    pacman-*) chroot "$clients/$1-$kind" pacman -Q to10-keyring | sed 's/^.* \(.*\)-1$/\1/' | tr -d '\n' ;;
    *) rpm --root "$clients/$1-$kind" -q --qf '%{VERSION}' to10-release ;;
    esac
    echo
  done | sort -u | paste -sd' '
}
# The keys that signed a file, as gpgv reports them (GOODSIG, EXPKEYSIG, ...).
signed_with() { # KEYRING SIGNATURE [FILE]
  gpgv --status-fd 1 --keyring "$1" "${@:2}" 2>/dev/null | awk '$2 ~ /^(GOOD|BAD|EXPKEY|REVKEY|EXP|ERR)SIG$/ { print $2, $3 }' | sort
}

# --- The first REPO: 1.0.0 by the first key, set up, the extension.
key_life_start() {
  gnupg_copy "$GNUPGHOME" "$life_home" && rm -rf "$life_repo" || return 1
  k1_expiry=$(expiry_of "$life_home" "$key")
  late=$((k1_expiry + 30 * 86400))
  echo "the first key $key expires $(date -u -d "@$k1_expiry"); the clients' later clock: $(date -u -d "@$late")"
  publish_as "$life_home" "$life_repo" "$release" || return 1
  local kind rc=0
  for kind in "${client_kinds[@]}"; do
    readme_setup "life-$kind" "$kind" "$key" >"$work/setup-$kind.log" 2>&1 &&
      [ "$(client_version "life-$kind" "$kind")" = 1.0.0 ] ||
      { echo "life-$kind: set-up failed"; tail -20 "$work/setup-$kind.log"; rc=1; continue; }
    # One that never upgrades again.
    cp -a "$clients/life-$kind" "$clients/skip-$kind" || rc=1
  done
  dnf_stop_agents
  [ $rc -eq 0 ] && echo "set up as the README says: keyring $(keyring_versions life), to10 1.0.0"
  return $rc
}
key_life_extension() {
  life_gpg --quick-set-expire "$key" 3y || return 1
  echo "extended: $key now expires $(date -u -d "@$(expiry_of "$life_home" "$key")")"
  publish_as "$life_home" "$life_repo" "$release_101" && every life now upgrade "" 1.0.1 || return 1
  echo "keyring packages held: $(keyring_versions life)"
  clients_move_on "$life_home" "$life_repo" "$late" || return 1
  local t
  t=$(clients_clock "$life_repo")
  every life "$t" update && every life "$t" install 1.0.0 1.0.0 && every life "$t" upgrade "" 1.0.1
}
# Those that skipped the extension, past the key's old expiry: Debian 12's
# apt and dnf judge the key by the expiry of the copy they hold, and refuse
# the index; Debian 13's sqv judges a signature at its time, and the index,
# renewed, was signed after that expiry, so it refuses it too; zypper warns
# that the key expired, and goes on; pacman refuses a signature by a key
# that expired as of unknown trust. Each says so; those refused recover as
# the README says, and all then hold 1.0.1. kind :: what it says (- for
# nothing) :: refused or taken
skipped_table=(
  "apt-bookworm :: EXPKEYSIG :: refused"
  "apt-trixie :: The primary key is not live :: refused"
  "dnf :: Bad GPG signature :: refused"
  "zypper :: has expired :: taken"
  "pacman-bookworm :: is unknown trust :: refused"
  "pacman-trixie :: is unknown trust :: refused"
)
key_life_skipped() {
  local line kind message outcome rc=0 log
  for line in "${skipped_table[@]}"; do
    kind=${line%% :: *} message=${line#* :: } outcome=${message##* :: } message=${message%% :: *}
    [ "$message" != - ] || message=""
    log=$work/skip-$kind.log
    client_do "skip-$kind" "$kind" "$(clients_clock "$life_repo")" upgrade >"$log" 2>&1
    if [ -n "$message" ] && ! grep -F -- "$message" "$log" >/dev/null; then
      echo "skip-$kind does not say: $message"
      tail -15 "$log"
      rc=1
      continue
    fi
    if [ "$outcome" = refused ]; then
      [ "$(client_version "skip-$kind" "$kind")" = 1.0.0 ] || { echo "skip-$kind upgraded with an expired key"; rc=1; continue; }
      printf '%-18s refused: %s
' "skip-$kind" "$(grep -F -- "$message" "$log" | head -1 | sed 's/^ *//' | cut -c1-100)"
      readme_recover "skip-$kind" "$kind" "$key" >"$log" 2>&1 &&
        client_do "skip-$kind" "$kind" "$(clients_clock "$life_repo")" upgrade >>"$log" 2>&1 ||
        { echo "skip-$kind did not recover:"; tail -15 "$log"; rc=1; continue; }
    fi
    if [ "$(client_version "skip-$kind" "$kind")" != 1.0.1 ] || ! client_runs "skip-$kind"; then
      echo "skip-$kind holds to10 $(client_version "skip-$kind" "$kind"), not 1.0.1"
      tail -15 "$log"
      rc=1
    elif [ "$outcome" = refused ]; then
      echo "skip-$kind: recovered as the README says, upgraded to 1.0.1"
    else
      printf '%-18s taken: %s; upgraded to 1.0.1\n' "skip-$kind" "${message:-no message}"
    fi
  done
  dnf_stop_agents
  return $rc
}

# --- The second key: certified by the first, added, then signing 1.0.2.
key_life_rotation() {
  life_gpg --quick-gen-key "to10 CI second release key <second@to10.invalid>" rsa3072 sign 3y &&
    key2=$(GNUPGHOME=$life_home gpg --batch --with-colons --list-keys second@to10.invalid | awk -F: '$1 == "fpr" { print $10; exit }') &&
    life_gpg --local-user "$key" --quick-sign-key "$key2" || return 1
  echo "the second key $key2, certified by the first"
  gnupg_copy "$life_home" "$revoke_home" || return 1
  publish_as "$life_home" "$life_repo" --keyring --add-key "$key2" || return 1
  local sigs
  sigs=$(signed_with "$life_repo/to10-archive-keyring.gpg" "$life_repo/apt/dists/stable/InRelease" | awk '{ print $1 }' | paste -sd' ')
  [ "$sigs" = "GOODSIG GOODSIG" ] || { echo "InRelease is signed: $sigs, not by both keys"; return 1; }
  every life "$(clients_clock "$life_repo")" upgrade "" 1.0.1 || return 1
  # zypper trusts a new key once the user has imported it (README).
  rpmkeys --root "$clients/life-zypper" --import "$clients/life-zypper/etc/pki/rpm-gpg/to10-archive-keyring.asc" || return 1
  echo "both keys sign the indexes; keyring packages held: $(keyring_versions life)"
  later_release 1.0.2 2 "$release_102k" "$key2" "$life_home" >/dev/null &&
    publish_as "$life_home" "$life_repo" "$release_102k" && every life "$(clients_clock "$life_repo")" upgrade "" 1.0.2 ||
    return 1
  local rpm_key
  rpm_key=$(rpm -qp --qf '%{RSAHEADER:pgpsig}' "$life_repo/rpm/to10-1.0.2-1.$(uname -m).rpm" 2>/dev/null)
  [[ ${key2,,} == *"${rpm_key##* }" ]] || { echo "1.0.2's RPM is signed by $rpm_key, not the second key"; return 1; }
  echo "1.0.2 signed by the second key, its RPM and pacman package too"
  pacman_missed_new_key
}
# pacman takes one signature a file: the first key, which every pacman
# client holds, signs the databases until it retires, so one that missed
# the keyring with the second key (those that skipped the extension and
# recovered) still reads them; 1.0.2's package, signed by the second key,
# it refuses (after offering to look that key up, which fails here), until
# it takes the keyring package as the README says.
pacman_missed_new_key() {
  local kind log line t rc=0 missing='error: required key missing from keyring'
  t=$(clients_clock "$life_repo")
  line=$(readme_section_line 'When the keys change' '^sudo pacman -Sy to10-keyring && sudo pacman -Su$') || return 1
  for kind in "${pacman_kinds[@]}"; do
    log=$work/missed-$kind.log
    client_do "skip-$kind" "$kind" "$t" upgrade >"$log" 2>&1
    if ! grep -F "Import PGP key ${key2: -16}," "$log" >/dev/null || ! grep -F "$missing" "$log" >/dev/null ||
      [ "$(client_version "skip-$kind" "$kind")" != 1.0.1 ]; then
      echo "skip-$kind was to refuse 1.0.2, signed by a key it lacks:"
      tail -15 "$log"
      rc=1
      continue
    fi
    printf '%-22s refused 1.0.2: %s\n' "skip-$kind" "$(grep -F "$missing" "$log" | head -1)"
    readme_pacman_run "skip-$kind" "$t" "$line" >"$log" 2>&1 && [ "$(client_version "skip-$kind" "$kind")" = 1.0.2 ] &&
      client_runs "skip-$kind" || { echo "skip-$kind did not take the keyring and then 1.0.2:"; tail -15 "$log"; rc=1; continue; }
    echo "skip-$kind: the README's line took the keyring package, then 1.0.2"
  done
  return $rc
}
# The first key retires by expiring: then the second signs alone.
key_life_retirement() {
  life_gpg --quick-set-expire "$key" seconds=10 && sleep 11 || return 1
  later_release 1.0.3 3 "$release_103k" "$key2" "$life_home" >/dev/null &&
    publish_as "$life_home" "$life_repo" "$release_103k" || return 1
  local sigs
  sigs=$(signed_with "$life_repo/to10-archive-keyring.gpg" "$life_repo/apt/dists/stable/InRelease" | paste -sd' ')
  [ "$sigs" = "GOODSIG ${key2: -16}" ] || { echo "InRelease is signed: $sigs, not by the second key alone"; return 1; }
  echo "the first key expired; the second signs alone"
  local t
  t=$(clients_clock "$life_repo")
  every life "$t" upgrade "" 1.0.3 && pacman_cache_cleared life "$t" && every life "$t" install 1.0.0 1.0.0 &&
    every life "$t" upgrade "" 1.0.3 && downloads_check 1.0.0 1.0.1 1.0.2 1.0.3
}

# pacman keeps each package it took in its cache with the signature it
# took: once the first key has expired or is revoked, going back to a
# version it signed, kept there, is refused although REPO has signed it
# again, until the cache is cleared as the README says.
pacman_cache_cleared() { # PREFIX TIME
  local kind name log line rc=0
  line=$(readme_section_line 'When the keys change' '^sudo pacman -Sc$') || return 1
  for kind in "${pacman_kinds[@]}"; do
    name=$1-$kind log=$work/cache-$name.log
    client_do "$name" "$kind" "$2" install 1.0.0 >"$log" 2>&1
    if [ $? -eq 0 ] || ! grep -F 'invalid or corrupted package (PGP signature)' "$log" >/dev/null; then
      echo "$name was to refuse its cached 1.0.0, signed by the first key:"
      tail -15 "$log"
      rc=1
    elif ! readme_pacman_run "$name" "$2" "$line" >"$log" 2>&1; then
      echo "$name: $line failed:"
      tail -15 "$log"
      rc=1
    else
      echo "$name: its cached 1.0.0 refused, the first key's signature: invalid or corrupted package (PGP signature); the cache cleared"
    fi
  done
  return $rc
}

# --- The second REPO: the first key revoked, once the second is there.
key_revocation() {
  rm -rf "$revoke_repo" || return 1
  publish_as "$revoke_home" "$revoke_repo" "$release" || return 1
  local kind rc=0
  for kind in "${client_kinds[@]}"; do
    readme_setup "revoke-$kind" "$kind" "$key" >"$work/setup-$kind.log" 2>&1 ||
      { echo "revoke-$kind: set-up failed"; tail -20 "$work/setup-$kind.log"; return 1; }
  done
  publish_as "$revoke_home" "$revoke_repo" "$release_101" &&
    publish_as "$revoke_home" "$revoke_repo" --keyring --add-key "$key2" && every revoke now upgrade "" 1.0.1 &&
    rpmkeys --root "$clients/revoke-zypper" --import "$clients/revoke-zypper/etc/pki/rpm-gpg/to10-archive-keyring.asc" ||
    return 1
  # The first key leaks (leaked_home: what the attacker has), and its
  # revocation certificate, made with it, is imported.
  gnupg_copy "$revoke_home" "$leaked_home" &&
    sed 's/^:-----/-----/' "$revoke_home/openpgp-revocs.d/$key.rev" | GNUPGHOME=$revoke_home gpg --batch --quiet --import &&
    publish_as "$revoke_home" "$revoke_repo" --keyring && publish_as "$revoke_home" "$revoke_repo" "$release_103k" || return 1
  revoked_resigned && nothing_else_expires "$revoke_repo" || return 1
  every revoke now upgrade "" 1.0.3 || return 1
  echo "keyring packages held: $(keyring_versions revoke)"
  # rpm cannot tell a revoked key: the README has rpm users remove it.
  for kind in dnf zypper; do
    rpm --root "$clients/revoke-$kind" -e "gpg-pubkey-$(printf '%s' "${key: -8}" | tr 'A-F' 'a-f')" || rc=1
  done
  clients_move_on "$revoke_home" "$revoke_repo" "$late" || return 1
  local t
  t=$(clients_clock "$revoke_repo")
  every revoke "$t" update && pacman_cache_cleared revoke "$t" && every revoke "$t" install 1.0.0 1.0.0 && every revoke "$t" install 1.0.1 1.0.1 &&
    every revoke "$t" upgrade "" 1.0.3 && downloads_check 1.0.0 1.0.1 1.0.3 || rc=1
  return $rc
}
# Nothing in the second REPO is signed by the revoked key any more, and what
# it had signed the second key has.
revoked_resigned() {
  local f rc=0 keyring=$revoke_repo/to10-archive-keyring.gpg by
  for f in "$revoke_repo"/releases/*/SHA256SUMS.asc "$revoke_repo"/keyrings/*/SHA256SUMS.asc \
    "$revoke_repo/apt/dists/stable/InRelease" "$revoke_repo/rpm/repodata/repomd.xml.asc" "$revoke_repo"/pacman/*/*.sig; do
    case $f in
    *.asc) by=$(signed_with "$keyring" "$f" "${f%.asc}") ;;
    *.sig) by=$(signed_with "$keyring" "$f" "${f%.sig}") ;;
    *) by=$(signed_with "$keyring" "$f") ;;
    esac
    [ "$by" = "GOODSIG ${key2: -16}" ] || { echo "${f#"$revoke_repo/"}: $by"; rc=1; }
  done
  for f in "$revoke_repo"/rpm/*.rpm; do
    by=$(rpm -qp --qf '%{RSAHEADER:pgpsig}' "$f" 2>/dev/null)
    [[ ${key2,,} == *"${by##* }" ]] || { echo "${f##*/}: signed by $by"; rc=1; }
  done
  [ $rc -eq 0 ] && echo "every signature in REPO is the second key's: $(find "$revoke_repo" -name '*.asc' | wc -l) signature files, $(find "$revoke_repo/pacman" -name '*.sig' | wc -l) of pacman's, $(find "$revoke_repo/rpm" -maxdepth 1 -name '*.rpm' | wc -l) RPMs"
  return $rc
}

# --- What the clients refuse once the first key is revoked: what it signed
# alone. An attacker who holds it changes a copy of the second REPO.
leaked_home=$work/gnupg-leaked
gpg_homes+=("$leaked_home")
leaked_sign() { # FILE...: detached, armored, by the revoked key
  local f
  for f in "$@"; do
    GNUPGHOME=$leaked_home gpg --batch --yes --quiet --local-user "$key" --armor --detach-sign --output "$f.asc" "$f" || return 1
  done
}
# The indexes made again and signed by the revoked key alone (zypper reads
# no signature again of an index that did not change).
indexes_by_revoked() {
  local r=apt/dists/stable
  rm -f "$r/InRelease" && GNUPGHOME=$leaked_home gpg --batch --quiet --local-user "$key" --clearsign --output "$r/InRelease" "$r/Release" &&
    leaked_sign "$r/Release" && mv "$r/Release.asc" "$r/Release.gpg" &&
    rm -rf rpm/repodata && reindex_rpm && leaked_sign rpm/repodata/repomd.xml &&
    leaked_sign_binary "$(readlink -f "pacman/$(uname -m)/to10.db")"
}
leaked_sign_binary() { # FILE: FILE.sig, by the revoked key
  GNUPGHOME=$leaked_home gpg --batch --yes --quiet --local-user "$key" --detach-sign --output "$1.sig" "$1"
}
# An RPM signed by the revoked key alone (its form before the second key
# signed it again), in metadata the second key signs.
package_by_revoked() {
  local f
  f=rpm/to10-1.0.0-1.$(uname -m).rpm
  cp "$life_repo/$f" "$f" && rm -rf rpm/repodata &&
    createrepo_c --quiet --no-database --general-compress-type=gz rpm >/dev/null &&
    GNUPGHOME=$revoke_home gpg --batch --yes --quiet --local-user "$key2" --armor --detach-sign \
      --output rpm/repodata/repomd.xml.asc rpm/repodata/repomd.xml &&
    leaked_sign_binary "pacman/$(uname -m)/to10-1.0.0-1-$(uname -m).pkg.tar.zst"
}
# The cases: what is changed :: the change :: what the clients do :: the
# kinds that must refuse it, each with what it says (KIND=MESSAGE,
# ;-separated). apt and zypper fall back on the indexes they read before, so
# the check of an index is its reading: apt's from no lists at all, and
# pacman's from no databases (the one it has is as new as the server's).
revoked_refusals_table=(
  "indexes signed by the revoked key alone :: indexes_by_revoked :: update :: apt-bookworm=REVKEYSIG;apt-trixie=certificate is revoked;dnf=repomd.xml GPG signature verification error;zypper=signed with an unknown key;pacman-bookworm=is disabled;pacman-trixie=is disabled"
  "a package signed by the revoked key alone :: package_by_revoked :: install :: dnf=GPG check FAILED;zypper=Signature verification failed;pacman-bookworm=invalid or corrupted package (PGP signature);pacman-trixie=invalid or corrupted package (PGP signature)"
)
revoked_refusals() {
  local line name edit action wants want kind message copy rc=0 log status
  for line in "${revoked_refusals_table[@]}"; do
    name=${line%% :: *} edit=${line#* :: } action=${edit#* :: } wants=${action#* :: }
    edit=${edit%% :: *} action=${action%% :: *}
    copy=$(tampered "$revoke_repo" "$edit") && publish "$copy" || return 1
    IFS=';' read -r -a want <<<"$wants"
    for want in "${want[@]}"; do
      kind=${want%%=*} message=${want#*=} log=$work/refused-$kind.log
      rm -rf "$clients/refused-$kind" && cp -a "$clients/revoke-$kind" "$clients/refused-$kind" || return 1
      [[ $kind != apt-* ]] || rm -rf "$clients/refused-$kind/var/lib/apt/lists/"*
      # pacman takes a package it has in its cache as it is there.
      [[ $kind != pacman-* ]] || rm -rf "$clients/refused-$kind/var/cache/pacman/pkg/"*
      [[ $kind:$action != pacman-*:update ]] || rm -rf "$clients/refused-$kind/var/lib/pacman/sync/"*
      client_do "refused-$kind" "$kind" "$(clients_clock "$revoke_repo")" "$action" 1.0.0 >"$log" 2>&1
      status=$?
      if [ $status -eq 0 ] || ! grep -F -- "$message" "$log" >/dev/null ||
        { [ "$action" = install ] && [ "$(client_version "refused-$kind" "$kind")" = 1.0.0 ]; }; then
        echo "$name: $kind was to refuse it, saying: $message"
        tail -15 "$log"
        rc=1
      else
        printf '%-40s %-13s %s\n' "$name" "$kind:" "$(grep -F -- "$message" "$log" | head -1 | sed 's/^ *//' | cut -c1-100)"
      fi
    done
  done
  dnf_stop_agents
  publish "$revoke_repo"
  return $rc
}

# --- What publishing refuses about keys; each leaves REPO byte-identical.
keys_refused=$work/keys-refused
# A key of the maintainer's, certified by the second key or not, and
# expiring at TIME (0: never): extra_key HOME NAME TIME CERTIFIED
extra_key() {
  local home=$keys_refused/home fpr expiry=0
  [ "$3" = 0 ] || expiry=seconds=$(($3 - $(date +%s)))
  GNUPGHOME=$home gpg --batch --quiet --passphrase '' --quick-gen-key "$2" rsa3072 sign "$expiry" >/dev/null &&
    fpr=$(GNUPGHOME=$home gpg --batch --with-colons --list-keys -- "$2" | awk -F: '$1 == "fpr" { print $10; exit }') || return 1
  [ "$4" = no ] || GNUPGHOME=$home gpg --batch --quiet --local-user "$key2" --quick-sign-key "$fpr" >/dev/null || return 1
  echo "$fpr"
}
# A copy of a release whose keyring is another key's: the release is signed
# by REPO's key, but would bring users a key REPO does not have.
foreign_keyring() {
  rm -rf "$keys_refused/release" && cp -a "$release_103k" "$keys_refused/release" &&
    GNUPGHOME=$other_home gpg --batch --export "$other_key" >"$keys_refused/release/to10-archive-keyring.gpg"
}
# The cases: what is tried :: REPO :: the arguments (@RELEASE@: the case's
# release) :: what publish says.
keys_refusals_table=(
  "a key REPO's keys have not certified :: life :: --keyring --add-key @UNCERTIFIED@ :: is not certified by any of REPO's live keys"
  "a key that expires within 90 days :: life :: --keyring --add-key @SOON@ :: within 90 days does not sign; extend it first with: gpg --quick-set-expire"
  "a release signed by a revoked key :: revoke :: $release_102 :: which is revoked: nothing it signed can be trusted"
  "a release by a key not yet REPO's :: main :: $release_102k :: which is not one of REPO's keys"
  "a release whose keyring is another key's :: life :: @RELEASE@ :: which is not one of REPO's keys"
)
keys_refusals() {
  gnupg_copy "$life_home" "$keys_refused/home" || return 1
  local uncertified soon
  uncertified=$(extra_key "$keys_refused/home" "not certified <uncertified@to10.invalid>" 0 no) &&
    soon=$(extra_key "$keys_refused/home" "expires soon <soon2@to10.invalid>" $(($(date +%s) + 60 * 86400)) yes) &&
    foreign_keyring || return 1
  local line name target args message folder before log=$work/keys-refused.log rc=0 argv
  for line in "${keys_refusals_table[@]}"; do
    name=${line%% :: *} target=${line#* :: } args=${target#* :: } message=${args#* :: }
    target=${target%% :: *} args=${args%% :: *}
    case $target in life) folder=$life_repo ;; revoke) folder=$revoke_repo ;; *) folder=$repo_101 ;; esac
    args=${args//@UNCERTIFIED@/$uncertified} args=${args//@SOON@/$soon} args=${args//@RELEASE@/$keys_refused/release}
    read -r -a argv <<<"$args"
    before=$(snapshot "$folder")
    # At the time REPO's clients look, no earlier than its indexes.
    SOURCE_DATE_EPOCH=${clock_of[$folder]:-$(date +%s)} GNUPGHOME=$keys_refused/home release/publish "${argv[@]}" "$folder" >"$log" 2>&1
    refusal_held "$name" $? "$message" "$log" "$before" "$folder" || rc=1
  done
  return $rc
}
# Within 180 days of its expiry, the newest key signs, with a warning. At
# the time REPO's clients look, it expires before the indexes' signatures
# would: it signs the keyring, and the second key the indexes alone.
keys_warning() {
  local repo_copy=$keys_refused/repo-warned near k
  rm -rf "$repo_copy" && cp -a "$life_repo" "$repo_copy" &&
    near=$(extra_key "$keys_refused/home" "expires in 150 days <near@to10.invalid>" $(($(date +%s) + 150 * 86400)) yes) &&
    SOURCE_DATE_EPOCH=${clock_of[$life_repo]} GNUPGHOME=$keys_refused/home release/publish --keyring --add-key "$near" "$repo_copy" \
      >"$work/keys-warned.log" 2>&1 ||
    { cat "$work/keys-warned.log"; return 1; }
  grep 'warning: the key .* expires .*, in 1[0-9][0-9] days; extend it soon with: gpg --quick-set-expire' "$work/keys-warned.log" ||
    return 1
  k=$repo_copy/keyring
  [ "$(signed_with "$repo_copy/to10-archive-keyring.gpg" "$k/SHA256SUMS.asc" "$k/SHA256SUMS" | paste -sd' ')" = \
    "$(printf 'GOODSIG %s\n' "${near: -16}" "${key2: -16}" | sort | paste -sd' ')" ] &&
    [ "$(signed_with "$repo_copy/to10-archive-keyring.gpg" "$repo_copy/apt/dists/stable/InRelease" | paste -sd' ')" = "GOODSIG ${key2: -16}" ] ||
    { echo "the keyring is not signed by both keys, or the indexes not by the second key alone"; return 1; }
  echo "the keyring signed by both keys; the indexes, whose signatures would outlive the new key, by the second key alone"
}
