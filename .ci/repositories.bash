# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of the signed repositories with the package managers
# themselves, sourced by .ci/run after .ci/release.bash: apt in a clean
# Debian chroot, dnf and zypper in roots of their own; each installs to10,
# runs it, upgrades it to a later release and removes it, and refuses every
# repository or package that was changed, re-signed by another key, or not
# signed.

later=$work/release-later

# A later release to upgrade to: a clone with project()'s version and the
# changelog raised to 1.0.1, a minute after this one, and another executable
# (the same text, written by other code), released for the native target
# with the same key and URL.
later_release() {
  local clone=$work/later-clone entry
  git clone -q . "$clone" || return 1
  entry="to10 (1.0.1) unstable; urgency=medium

  * A later release, to upgrade to.

 -- to10 maintainers <maintainers@users.noreply.c-seed-216a79bd.example>  $(date -u -R -d "@$((release_time + 60))")
"
  (cd "$clone" && sed -i '0,/^  VERSION 1\.0\.0$/s//  VERSION 1.0.1/' CMakeLists.txt &&
    printf '%s\n' "$entry" | cat - packaging/changelog >packaging/changelog.new &&
    mv packaging/changelog.new packaging/changelog &&
    sed -i 's/printf("to-%d %d\\n", 10, i);/printf("to-10 %d\\n", i);/' src/to10.cpp &&
    grep -F 'printf("to-10 %d\n", i);' src/to10.cpp >/dev/null &&
    git -c user.name=CI -c user.email=ci@to10.invalid commit -qam "1.0.1" &&
    packaging/release --targets native --sign "$key" --url "$url" "$later") >"$work/later.log" 2>&1 ||
    { cat "$work/later.log"; return 1; }
  ls "$later"
}

# Publishing replaces the hosted folder with one release.
publish() { # RELEASE FOLDER
  rm -rf "$2" && mkdir -p "$(dirname "$2")" && cp -a "$1" "$2"
}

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
  local f=rpm/to10-$version-1.$(uname -m).rpm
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

# --- apt, in a minimal Debian chroot made from the mirror this machine's
# apt uses, with the repository added as a user adds it.
apt_root=$work/apt-root
in_root() { chroot "$apt_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@"; }
# The chroot has no /dev/pts, for dpkg's terminal log.
apt_in_root() { in_root apt-get -q -o Dpkg::Use-Pty=0 "$@"; }

debian_chroot() {
  local codename mirror
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' |
    awk -v c="$codename" '$2 == c && $3 == "main" { print $1; exit }')
  [ -n "$mirror" ] || { echo "apt has no source for $codename main"; return 1; }
  echo "debootstrap $codename from $mirror"
  debootstrap --variant=minbase --include=man-db "$codename" "$apt_root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; return 1; }
  # Only the to10 repository, as the user adds it: its keyring where
  # Signed-By looks, readable by apt's own user, and its sources file.
  rm -f "$apt_root/etc/apt/sources.list" &&
    install -m 644 "$release/to10-archive-keyring.gpg" "$apt_root/usr/share/keyrings/" &&
    install -m 644 "$release/to10.sources" "$apt_root/etc/apt/sources.list.d/"
}

apt_user() {
  publish "$release" "$apt_root$hosted" &&
    apt_in_root update && apt_in_root install -y to10 || return 1
  in_root to10 | cmp - tests/expected.txt && echo "to10 $(in_root dpkg-query -W -f='${Version}' to10): ran" || return 1
  in_root man -w to10 || return 1
  publish "$later" "$apt_root$hosted" && apt_in_root update && apt_in_root upgrade -y || return 1
  [ "$(in_root dpkg-query -W -f='${Version}' to10)" = 1.0.1 ] || { echo "apt-get upgrade did not bring 1.0.1"; return 1; }
  in_root to10 | cmp - tests/expected.txt && echo "upgraded to 1.0.1: ran" || return 1
  apt_in_root purge -y to10 || return 1
  in_root dpkg-query -W to10 2>/dev/null && { echo "to10 is still known to dpkg after purge"; return 1; }
  local left
  left=$(cd "$apt_root" && find . -path "./${hosted#/}" -prune -o -path ./proc -prune -o -name '*to10*' -print |
    grep -vxE '\./usr/share/keyrings/to10-archive-keyring\.gpg|\./etc/apt/sources\.list\.d/to10\.sources|\./'"${hosted#/}")
  [ -z "$left" ] || { echo "purge left: $left"; return 1; }
  echo "purged: nothing of to10 is left but the repository the user added"
}

apt_tampered_packages() {
  sed -i "s/^Version: $version$/Version: 9.9.9/" apt/dists/stable/main/binary-amd64/Packages &&
    gzip -9nf -k apt/dists/stable/main/binary-amd64/Packages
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
# The apt cases: what is changed :: the change :: what apt-get update says.
apt_refusals_table=(
  "a tampered Packages :: apt_tampered_packages :: Hash Sum mismatch"
  "an edited InRelease :: apt_edited_inrelease :: The following signatures were invalid: BADSIG"
  "a repository signed by another key :: apt_other_key :: NO_PUBKEY"
  "an unsigned repository :: apt_unsigned :: is not signed"
)

apt_refusals() {
  local rc=0 line name edit message copy
  for line in "${apt_refusals_table[@]}"; do
    name=${line%% :: *} edit=${line#* :: } message=${edit#* :: } edit=${edit%% :: *}
    copy=$(tampered "$release" "$edit") || return 1
    rm -rf "$apt_root/var/lib/apt/lists/"* && publish "$copy" "$apt_root$hosted" || return 1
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
dnf_fresh() {
  dnf_stop_agents
  rm -rf "$dnf_home" && mkdir -p "$dnf_home/repos" && cp "$release/to10.repo" "$dnf_home/repos/" &&
    publish "$1" "$hosted"
}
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

dnf_user() {
  dnf_key_in_place || return 1
  local rc=0
  dnf_fresh "$release" && dnf_in_root install to10 && "$dnf_home/root/usr/bin/to10" | cmp - tests/expected.txt &&
    echo "installed $(rpm --root "$dnf_home/root" -q to10): ran" &&
    publish "$later" "$hosted" && dnf_in_root upgrade --refresh &&
    [ "$(rpm --root "$dnf_home/root" -q --qf '%{VERSION}' to10)" = 1.0.1 ] &&
    "$dnf_home/root/usr/bin/to10" | cmp - tests/expected.txt && echo "upgraded to 1.0.1: ran" &&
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
    rpmkeys --root "$zypper_home" --import "$release/to10-archive-keyring.asc" && publish "$1" "$hosted"
}

zypper_user() {
  zypper_fresh "$release" && zypper_in_root install to10 && "$zypper_home/usr/bin/to10" | cmp - tests/expected.txt &&
    echo "installed $(rpm --root "$zypper_home" -q to10): ran" || return 1
  publish "$later" "$hosted" && zypper_in_root refresh && zypper_in_root update &&
    [ "$(rpm --root "$zypper_home" -q --qf '%{VERSION}' to10)" = 1.0.1 ] &&
    "$zypper_home/usr/bin/to10" | cmp - tests/expected.txt && echo "upgraded to 1.0.1: ran" || return 1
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
