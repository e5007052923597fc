# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of the signed repositories with the package managers
# themselves, sourced by .ci/run after .ci/release.bash and .ci/publish.bash,
# over HTTP from a server on 127.0.0.1: apt in clean Debian 12 and 13
# roots, dnf and zypper in roots of their own; each installs to10 from the
# repository that keeps every release, runs it, goes back to 1.0.0 by
# version, upgrades again and removes it, and refuses every repository or
# package that was changed, re-signed by another key, or not signed.

# Later releases to upgrade to: a clone with project()'s version and the
# changelog raised, MINUTES after this one, and another executable (the same
# text, written by other code), released for the native target with the
# same key and URL. later_release VERSION MINUTES DIR
later_release() {
  local clone=$work/clone-$1-$2 entry
  rm -rf "$clone" && git clone -q . "$clone" || return 1
  entry="to10 ($1) unstable; urgency=medium

  * A later release, to upgrade to.

 -- to10 maintainers <maintainers@users.noreply.c-seed-216a79bd.example>  $(date -u -R -d "@$((release_time + $2 * 60))")
"
  (cd "$clone" && sed -i "0,/^  VERSION 1\\.0\\.0\$/s//  VERSION $1/" CMakeLists.txt &&
    printf '%s\n' "$entry" | cat - packaging/changelog >packaging/changelog.new &&
    mv packaging/changelog.new packaging/changelog &&
    sed -i 's/printf("to-%d %d\\n", 10, i);/printf("to-10 %d\\n", i);/' src/to10.cpp &&
    grep -F 'printf("to-10 %d\n", i);' src/to10.cpp >/dev/null &&
    git -c user.name=CI -c user.email=ci@to10.invalid commit -qam "$1" &&
    release/build --targets native --sign "$key" --url "$url" "$3") >"$work/later-$1.log" 2>&1 ||
    { cat "$work/later-$1.log"; return 1; }
  ls "$3"
}
later_releases() { later_release 1.0.1 1 "$release_101" && later_release 1.0.2 2 "$release_102"; }

# What the server shows: a copy of FOLDER, in place of what it showed.
publish() { # FOLDER
  rm -rf "$hosted" && cp -a "$1" "$hosted"
}

# The server, on 127.0.0.1 only, for the whole run.
http_server() {
  mkdir -p "$hosted" || return 1
  /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$hosted" "$port" >"$work/http.log" 2>&1 &
  http_pid=$!
  local tries
  for tries in $(seq 50); do
    curl -fsS -o /dev/null "$url/" 2>/dev/null && { echo "serving $hosted at $url"; return 0; }
    sleep 0.1
  done
  cat "$work/http.log"
  return 1
}
http_stop() { [ -z "${http_pid:-}" ] || kill "$http_pid" 2>/dev/null; }

# A copy of a release with its repository changed: tampered RELEASE EDIT,
# EDIT run in the copy's root. Prints the copy's path.
tampered() {
  local copy=$work/tampered
  rm -rf "$copy" && cp -a "$1" "$copy" && (cd "$copy" && eval "$2") >&2 && echo "$copy"
}
# The changes, as an attacker who holds the mirror but not the key makes them.
reindex_rpm() {
  createrepo_c --quiet --no-database --general-compress-type=gz --revision $((release_time + 1)) \
    --set-timestamp-to-revision rpm >/dev/null
}
sign_as() { # GNUPGHOME FINGERPRINT FILE...: detached, armored
  local home=$1 fpr=$2 f
  shift 2
  for f in "$@"; do
    GNUPGHOME=$home gpg --batch --yes --quiet --faked-system-time "$release_time!" --local-user "$fpr" \
      --armor --detach-sign --output "$f.asc" "$f" 2>/dev/null || return 1
  done
}
flip_a_payload_byte() {
  local f
  f=rpm/to10-$version-1.$(uname -m).rpm
  printf '\x55' | dd of="$f" bs=1 seek=$(($(stat -c %s "$f") - 200)) conv=notrunc status=none
}
rpm_tampered() { flip_a_payload_byte && reindex_rpm && sign_as "$GNUPGHOME" "$key" rpm/repodata/repomd.xml; }
rpm_stale_signature() { reindex_rpm; }
rpm_no_signature() { rm rpm/repodata/repomd.xml.asc; }
rpm_other_key() {
  rpmsign --resign --define "__gpg /usr/bin/gpg" --define "_gpg_name $other_key" \
    --define "_gpg_path $other_home" rpm/*.rpm >/dev/null 2>&1 && reindex_rpm &&
    sign_as "$other_home" "$other_key" rpm/repodata/repomd.xml &&
    GNUPGHOME=$other_home gpg --batch --armor --export "$other_key" >to10-archive-keyring.asc
}
# The RPM cases: what is changed :: the change :: what dnf says :: what zypper says.
rpm_refusals=(
  "a tampered .rpm, re-indexed and re-signed :: rpm_tampered :: GPG check FAILED :: Payload SHA256 ALT digest: BAD"
  "repodata changed after it was signed :: rpm_stale_signature :: repomd.xml GPG signature verification error: Bad GPG signature :: Signature verification failed for file 'repomd.xml'"
  "repodata without its signature :: rpm_no_signature :: GPG verification is enabled, but GPG signature is not available :: is unsigned"
  "packages and repodata signed by another key :: rpm_other_key :: repomd.xml GPG signature verification error :: is signed with an unknown key"
)

# --- apt, in minimal Debian 12 and 13 roots made from the mirror this
# machine's apt uses, with the repository added as a user adds it. Every
# apt function works in the root apt_root names: use_root CODENAME.
use_root() { apt_root=$work/apt-$1 apt_codename=$1; }
in_root() { chroot "$apt_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@"; }
# The root has no /dev/pts, for dpkg's terminal log.
apt_in_root() { in_root apt-get -q -o Dpkg::Use-Pty=0 "$@"; }
apt_version() { in_root dpkg-query -W -f='${Version}' to10 2>/dev/null; }

debian_chroot() { # CODENAME
  use_root "$1"
  local mirror
  mirror=$(host_mirror) || return 1
  echo "debootstrap $1 from $mirror"
  debootstrap --variant=minbase --include=man-db "$1" "$apt_root" "$mirror" >"$work/debootstrap-$1.log" 2>&1 ||
    { tail -20 "$work/debootstrap-$1.log"; return 1; }
  # Only the to10 repository, as the user adds it: its keyring where
  # Signed-By looks, readable by apt's own user, and its sources file.
  rm -f "$apt_root/etc/apt/sources.list" "$apt_root"/etc/apt/sources.list.d/* &&
    install -m 644 "$release/to10-archive-keyring.gpg" "$apt_root/usr/share/keyrings/" &&
    install -m 644 "$release/to10.sources" "$apt_root/etc/apt/sources.list.d/" || return 1
  echo "apt $(in_root dpkg-query -W -f='${Version}' apt)"
}

# From the repository of every release: the newest, then 1.0.0 by version,
# as the README says, then the newest again; each one run.
apt_user() { # CODENAME
  use_root "$1"
  publish "$repo"
  apt_in_root update && apt_in_root install -y to10 && [ "$(apt_version)" = 1.0.2 ] || return 1
  [ "$(in_root apt list -a to10 2>/dev/null | grep -c '^to10/stable')" = 3 ] ||
    { echo "apt list -a to10 does not give the three versions:"; in_root apt list -a to10; return 1; }
  in_root to10 | cmp - tests/expected.txt && echo "to10 $(apt_version): ran" || return 1
  in_root man -w to10 || return 1
  apt_in_root install -y --allow-downgrades to10=1.0.0 && [ "$(apt_version)" = 1.0.0 ] &&
    in_root to10 | cmp - tests/expected.txt && echo "back to $(apt_version): ran" || return 1
  apt_in_root upgrade -y && [ "$(apt_version)" = 1.0.2 ] &&
    in_root to10 | cmp - tests/expected.txt && echo "upgraded to $(apt_version): ran" || return 1
  apt_in_root purge -y to10 || return 1
  in_root dpkg-query -W to10 2>/dev/null && { echo "to10 is still known to dpkg after purge"; return 1; }
  local left
  left=$(cd "$apt_root" && find . -path ./proc -prune -o -path ./var/lib/apt/lists -prune -o -path ./var/cache/apt -prune -o \
    -name '*to10*' -print |
    grep -vxE '\./usr/share/keyrings/to10-archive-keyring\.gpg|\./etc/apt/sources\.list\.d/to10\.sources')
  [ -z "$left" ] || { echo "purge left: $left"; return 1; }
  echo "purged: nothing of to10 is left but the repository the user added"
}

# An attacker who holds the mirror changes the index under every name it
# has: its own and the by-hash one that the Release gives.
apt_tampered_packages() {
  local p=apt/dists/stable/main/binary-amd64 f sums=() size
  for f in Packages Packages.gz; do sums+=("$(sha256sum <"$p/$f" | cut -d' ' -f1)"); done
  size=$(stat -c %s $p/Packages.gz)
  # A grown file, as a mirror that adds a field makes it. apt fetches the
  # .gz, so that is the one whose length must change.
  sed -i "/^Version: /a Tag: added-by-the-mirror-${sums[0]}" $p/Packages && gzip -9nf -k $p/Packages &&
    [ "$(stat -c %s $p/Packages.gz)" != "$size" ] &&
    cp $p/Packages "$p/by-hash/SHA256/${sums[0]}" && cp $p/Packages.gz "$p/by-hash/SHA256/${sums[1]}"
}
apt_edited_inrelease() { sed -i 's/^Label: to10$/Label: not to10/' apt/dists/stable/InRelease; }
apt_other_key() {
  local r=apt/dists/stable
  rm "$r/InRelease" "$r/Release.gpg" &&
    GNUPGHOME=$other_home gpg --batch --quiet --faked-system-time "$release_time!" --local-user "$other_key" \
      --clearsign --output "$r/InRelease" "$r/Release" 2>/dev/null &&
    GNUPGHOME=$other_home gpg --batch --armor --export "$other_key" >to10-archive-keyring.asc
}
apt_unsigned() { rm apt/dists/stable/InRelease apt/dists/stable/Release.gpg; }
# Not the repository but the user's keyring: one that apt's own user cannot read.
apt_keyring_unreadable() { chmod 600 "$apt_root/usr/share/keyrings/to10-archive-keyring.gpg"; }
# The apt cases: what is changed :: the change :: what apt-get update says
# in Debian 12 (apt 2.6, gpgv) :: in Debian 13 (apt 3.0, sqv).
apt_refusals_table=(
  "a tampered Packages :: apt_tampered_packages :: File has unexpected size :: File has unexpected size"
  "an edited InRelease :: apt_edited_inrelease :: The following signatures were invalid: BADSIG :: OpenPGP signature verification failed"
  "a repository signed by another key :: apt_other_key :: NO_PUBKEY :: Missing key"
  "an unsigned repository :: apt_unsigned :: is not signed :: is not signed"
  "a keyring of mode 600 :: apt_keyring_unreadable :: NO_PUBKEY :: Permission denied (os error 13)"
)

apt_refusals() { # CODENAME
  use_root "$1"
  local rc=0 line name edit message copy
  for line in "${apt_refusals_table[@]}"; do
    name=${line%% :: *} edit=${line#* :: } message=${edit#* :: } edit=${edit%% :: *}
    case $1 in bookworm) message=${message%% :: *} ;; *) message=${message#* :: } ;; esac
    chmod 644 "$apt_root/usr/share/keyrings/to10-archive-keyring.gpg" &&
      copy=$(tampered "$release" "$edit") || return 1
    rm -rf "$apt_root/var/lib/apt/lists/"* && publish "$copy" || return 1
    apt_in_root update >"$work/apt.log" 2>&1
    local status=$?
    if [ $status -eq 0 ] || ! grep -F -- "$message" "$work/apt.log" >/dev/null; then
      echo "$name: apt-get update exited $status, and was to say: $message"
      cat "$work/apt.log"
      rc=1
    elif apt_in_root install -y to10 >/dev/null 2>&1; then
      echo "$name: apt-get install to10 worked"
      rc=1
    else
      printf '%-36s refused: %s\n' "$name" "$(grep -F -- "$message" "$work/apt.log" | head -1 | cut -c1-120)"
    fi
  done
  chmod 644 "$apt_root/usr/share/keyrings/to10-archive-keyring.gpg"
  rm -rf "$apt_root/var/lib/apt/lists/"*
  return $rc
}

# --- dnf, in an install root, with the repository file as the release
# ships it and its key where that file says.
dnf_home=$work/dnf
dnf_key=/etc/pki/rpm-gpg/to10-archive-keyring.asc
dnf_in_root() {
  dnf -y --installroot="$dnf_home/root" --setopt=reposdir="$dnf_home/repos" \
    --setopt=cachedir="$dnf_home/cache" --releasever=12 "$@"
}
# dnf starts a gpg-agent for each repository keyring and leaves it.
dnf_stop_agents() {
  local home
  for home in "$dnf_home"/cache/*/pubring "$dnf_home"/root/var/cache/dnf/*/pubring; do
    [ -d "$home" ] && gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null
  done
  return 0
}
dnf_reset() {
  dnf_stop_agents
  rm -rf "$dnf_home" && mkdir -p "$dnf_home/repos" && cp "$release/to10.repo" "$dnf_home/repos/"
}
dnf_fresh() { dnf_reset && publish "$1"; }
# The key goes where the repository file says, as the user puts it; it is
# taken away again, with the folders made for it.
dnf_placed=0
dnf_made_dirs=() # deepest first
dnf_key_in_place() {
  if [ -e "$dnf_key" ]; then
    cmp -s "$dnf_key" "$release/to10-archive-keyring.asc" ||
      { echo "$dnf_key is there already and is not this release's key"; return 1; }
    return 0
  fi
  local d
  d=$(dirname "$dnf_key")
  while [ ! -e "$d" ]; do dnf_made_dirs+=("$d"); d=$(dirname "$d"); done
  install -D -m 644 "$release/to10-archive-keyring.asc" "$dnf_key" && dnf_placed=1
}
dnf_key_away() {
  [ "$dnf_placed" = 0 ] || rm -f "$dnf_key"
  local d
  for d in "${dnf_made_dirs[@]}"; do rmdir "$d" 2>/dev/null; done
  dnf_placed=0 dnf_made_dirs=()
}

dnf_version() { rpm --root "$dnf_home/root" -q --qf '%{VERSION}' to10; }
dnf_user() {
  dnf_key_in_place || return 1
  local rc=0
  dnf_fresh "$repo" && dnf_in_root install to10 && [ "$(dnf_version)" = 1.0.2 ] &&
    "$dnf_home/root/usr/bin/to10" | cmp - tests/expected.txt && echo "installed $(dnf_version): ran" &&
    dnf_in_root downgrade to10-1.0.0 && [ "$(dnf_version)" = 1.0.0 ] &&
    "$dnf_home/root/usr/bin/to10" | cmp - tests/expected.txt && echo "back to $(dnf_version): ran" &&
    dnf_in_root upgrade to10 && [ "$(dnf_version)" = 1.0.2 ] &&
    "$dnf_home/root/usr/bin/to10" | cmp - tests/expected.txt && echo "upgraded to $(dnf_version): ran" &&
    [ "$(dnf_in_root list --showduplicates to10 2>/dev/null | grep -cE "^to10\\.$(uname -m) +[^ ]+ +to10 *\$")" = 3 ] &&
    dnf_in_root install to10-1.0.1 && [ "$(dnf_version)" = 1.0.1 ] && echo "dnf install to10-1.0.1: $(dnf_version)" &&
    dnf_in_root upgrade to10 && [ "$(dnf_version)" = 1.0.2 ] &&
    dnf_in_root remove to10 && ! rpm --root "$dnf_home/root" -q to10 && [ ! -e "$dnf_home/root/usr/bin/to10" ] &&
    echo "removed" || rc=1
  dnf_stop_agents
  return $rc
}

# --- zypper, in a root of its own: the repository file in its repos.d, the
# key imported into its rpm database, as a user does with rpm --import.
zypper_home=$work/zypper
export ZYPP_LOGFILE=$work/zypper.log # not the host's log
zypper_in_root() { zypper --root "$zypper_home" --non-interactive "$@"; }
zypper_fresh() {
  rm -rf "$zypper_home" && mkdir -p "$zypper_home/etc/zypp/repos.d" &&
    cp "$release/to10.repo" "$zypper_home/etc/zypp/repos.d/" &&
    rpmkeys --root "$zypper_home" --import "$release/to10-archive-keyring.asc" && publish "$1"
}

zypper_version() { rpm --root "$zypper_home" -q --qf '%{VERSION}' to10; }
zypper_user() {
  zypper_fresh "$repo" && zypper_in_root install to10 && [ "$(zypper_version)" = 1.0.2 ] &&
    "$zypper_home/usr/bin/to10" | cmp - tests/expected.txt && echo "installed $(zypper_version): ran" || return 1
  zypper_in_root install --oldpackage to10-1.0.0 && [ "$(zypper_version)" = 1.0.0 ] &&
    "$zypper_home/usr/bin/to10" | cmp - tests/expected.txt && echo "back to $(zypper_version): ran" || return 1
  [ "$(zypper_in_root search -s to10 | grep '| to10 ' | grep -c "| $(uname -m) ")" = 3 ] ||
    { zypper_in_root search -s to10; return 1; }
  zypper_in_root update to10 && [ "$(zypper_version)" = 1.0.2 ] &&
    "$zypper_home/usr/bin/to10" | cmp - tests/expected.txt && echo "upgraded to $(zypper_version): ran" || return 1
  # zypper exits 8 when it removes the last package of a root, though the
  # removal worked: the package's absence is what tells.
  zypper_in_root remove to10
  local status=$?
  [ $status -eq 0 ] || [ $status -eq 8 ] || return 1
  ! rpm --root "$zypper_home" -q to10 && [ ! -e "$zypper_home/usr/bin/to10" ] && echo "removed"
}

# rpm_refused WHO ROOT MESSAGE CASE COMMAND...: COMMAND, the package
# manager WHO installing to10 into ROOT, failed, said MESSAGE, and left
# to10 uninstalled.
rpm_refused() {
  local who=$1 root=$2 message=$3 name=$4 log=$work/$1.log
  shift 4
  "$@" >"$log" 2>&1
  local status=$?
  if [ $status -eq 0 ] || ! grep -F -- "$message" "$log" >/dev/null || rpm --root "$root" -q to10 >/dev/null 2>&1; then
    echo "$name: $who exited $status, and was to say: $message"
    cat "$log"
    return 1
  fi
  printf '%-44s %-7s %s\n' "$name" "$who:" "$(grep -F -- "$message" "$log" | head -1 | sed 's/^[[:space:]]*//' | cut -c1-110)"
}

# Each RPM case refused by dnf and by zypper.
rpm_refusals_run() {
  dnf_key_in_place || return 1
  local rc=0 line name edit for_dnf for_zypper copy
  for line in "${rpm_refusals[@]}"; do
    name=${line%% :: *} edit=${line#* :: }
    for_dnf=${edit#* :: } edit=${edit%% :: *}
    for_zypper=${for_dnf#* :: } for_dnf=${for_dnf%% :: *}
    copy=$(tampered "$release" "$edit") || return 1
    dnf_fresh "$copy" && rpm_refused dnf "$dnf_home/root" "$for_dnf" "$name" dnf_in_root install to10 || rc=1
    zypper_fresh "$copy" && rpm_refused zypper "$zypper_home" "$for_zypper" "" zypper_in_root install to10 || rc=1
  done
  dnf_stop_agents
  return $rc
}
