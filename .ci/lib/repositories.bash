# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of the signed repositories with the package managers
# themselves, for the files of .ci/checks/,
# over HTTP from a server on 127.0.0.1: apt in clean Debian 12 and 13
# roots, dnf and zypper in roots of their own; each installs to10 from the
# repository that keeps every release, runs it, goes back to 1.0.0 by
# version, upgrades again and removes it, and refuses every repository or
# package that was changed, re-signed by another key, or not signed.

# Later releases to upgrade to: a clone with project()'s version and the
# changelog raised, MINUTES after this one, and another executable (the same
# text, written by other code), released for the native target with the
# same URL, and the same key or KEY of the keyring HOME.
later_release() { # VERSION MINUTES DIR [KEY HOME]
  local clone=$work/clone-$1-$2 entry signer=${4:-$key} home=${5:-$GNUPGHOME}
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
    GNUPGHOME=$home host_net release/build --targets native --sign "$signer" --url "$url" "$3") >"$work/later-$1.log" 2>&1 ||
    { cat "$work/later-$1.log"; return 1; }
  ls "$3"
}
later_releases() { later_release 1.0.1 1 "$release_101" && later_release 1.0.2 2 "$release_102"; }

# What the server shows: a copy of FOLDER, in place of what it showed.
publish() { # FOLDER
  rm -rf "$hosted" && cp -a "$1" "$hosted"
}

# The server, on 127.0.0.1 only, in the file's own network namespace.
http_server() {
  mkdir -p "$hosted" || return 1
  /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$hosted" "$port" >"$work/http.log" 2>&1 &
  local tries
  for tries in $(seq 50); do
    curl -fsS -o /dev/null "$url/" 2>/dev/null && { echo "serving $hosted at $url"; return 0; }
    sleep 0.1
  done
  cat "$work/http.log"
  return 1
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

# --- What CI puts in the machine's own folders, where a tool looks for it:
# in the overlays of /etc and /run that each file has of its own
# (.ci/lib/check.bash), which go with it.
machine_folder() { mkdir -p -- "$1"; } # DIR
machine_file() { machine_folder "$(dirname "$2")" && install -m 644 "$1" "$2"; } # FROM TO: mode 644

# --- Clients, each in a root of its own under $clients, set up as the
# README has users set up: apt in a copy of a minimal Debian 12 or 13 root
# made from the mirror this machine's apt uses (debian_chroot), dnf and
# zypper in an empty one. A client's KIND is apt-bookworm, apt-trixie, dnf
# or zypper; each command takes the time its clock shows (now, or a time to
# come, by faketime: libfaketime also moves file times as stat() gives them,
# so that apt would ask for files modified since a time to come, hence
# NO_FAKE_STAT).
clients=$work/clients
# libfaketime is preloaded directly: the faketime command shares the time
# through a semaphore that a process which drops root (man-db's trigger, as
# user man) cannot open, and then waits for ever.
clock_at() { # TIME: the command's prefix, the clock moved by the seconds to TIME
  [ "$1" = now ] && return
  local lib
  lib=$(dpkg-query -L libfaketime | grep '/libfaketime\.so\.1$' | head -1)
  echo "NO_FAKE_STAT=1 FAKETIME=+$(($1 - $(date +%s))) LD_PRELOAD=$lib"
}
# apt-get in the client's root. Under faketime apt's methods run as root:
# as its _apt user they find every signature invalid.
client_apt() { # NAME TIME ARGS...
  local root=$clients/$1 clock=()
  read -r -a clock <<<"$(clock_at "$2")"
  shift 2
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive "${clock[@]}" \
    apt-get -q -y -o Dpkg::Use-Pty=0 ${clock[0]:+-o APT::Sandbox::User=root} "$@"
}
# dnf and zypper run with the root as their install root, but take some
# files from the machine's paths: dnf a repository's key files, both a
# mirror list named by a file: URL and the CAs their TLS trusts. Those of
# the root's folders (PATHS, a word each) that it has are bound there, in a
# mount namespace.
with_root_paths() { # ROOT PATHS COMMAND...
  local root=$1 d binds=() paths=()
  read -r -a paths <<<"$2"
  shift 2
  for d in "${paths[@]}"; do
    [ -d "$root$d" ] || continue
    machine_folder "$d" || return 1
    binds+=("$root$d" "$d")
  done
  # shellcheck disable=SC2016 # expanded in the namespace
  unshare --mount --propagation private -- bash -c \
    'while [ "$1" != -- ]; do mount --bind "$1" "$2" || exit 1; shift 2; done; shift; exec "$@"' _ "${binds[@]}" -- "$@"
}
client_dnf() { # NAME TIME ARGS...
  local root=$clients/$1 clock=()
  read -r -a clock <<<"$(clock_at "$2")"
  shift 2
  mkdir -p "$root/etc/pki/rpm-gpg" || return 1
  with_root_paths "$root" "/etc/pki/rpm-gpg /etc/yum.repos.d /etc/ssl/certs" env "${clock[@]}" dnf -y --installroot="$root" --releasever=12 "$@"
}
client_zypper() { # NAME TIME ARGS...
  local root=$clients/$1 clock=()
  read -r -a clock <<<"$(clock_at "$2")"
  shift 2
  with_root_paths "$root" "/etc/zypp/repos.d /etc/ssl/certs" env "${clock[@]}" zypper --root "$root" --non-interactive "$@"
}
# The version of to10 installed, or nothing.
client_version() { # NAME KIND
  case $2 in
  apt-*) chroot "$clients/$1" dpkg-query -W -f='${db:Status-Abbrev} ${Version}' to10 2>/dev/null | sed -n 's/^ii  *//p' ;;
  pacman-*) pacman_version "$1" ;;
  *) rpm --root "$clients/$1" -q --qf '%{VERSION}' to10 2>/dev/null | grep -v 'not installed' ;;
  esac
}
# Its to10 runs, and writes the text.
client_runs() { # NAME
  chroot "$clients/$1" /usr/bin/to10 | cmp - tests/expected.txt
}

# The code lines of a section of the README (its title), as written; read
# from any folder.
readme=$PWD/README.md
readme_section() { # TITLE
  sed -n "/^### $1\$/,/^### /{s/^ \{4,\}//p}" "$readme"
}
# The one line of a section that matches PATTERN, BASE as CI serves it.
readme_section_line() { # TITLE PATTERN
  local lines
  lines=$(readme_section "$1" | sed "s|BASE|$url|g" | grep -E -- "$2")
  [ "$(wc -l <<<"$lines")" = 1 ] && [ -n "$lines" ] || { echo "the README's section $1 has no one line matching $2" >&2; return 1; }
  echo "$lines"
}

# The README's set-up, from what the server shows: the keys, whose
# fingerprints must be those the maintainers announce (FINGERPRINT...),
# the keyring package, checked with them as any downloaded file is, then
# the repository's file and to10; with the clock at setup_at (now unless
# set). readme_servers, when set, is run with NAME and KIND once the
# repository's file is in place and before the first update (the README's
# lines for more than one server).
keyring_package() { # KIND: the name SHA256SUMS gives the keyring package of that kind
  local pattern='to10-release-[^ ]*\.noarch\.rpm'
  case $1 in apt-*) pattern='to10-archive-keyring_[^ ]*_all\.deb' ;; esac
  sed -n "s/^[0-9a-f]\{64\}  \($pattern\)\$/\1/p" SHA256SUMS
}
keyring_downloaded() { # KIND FINGERPRINT...: in the download folder
  local kind=$1 package got
  shift
  curl -fsSLO "$url/to10-archive-keyring.gpg" && curl -fsSLO "$url/to10-archive-keyring.asc" || return 1
  got=$(gpg --batch --with-colons --show-keys to10-archive-keyring.asc | awk -F: '$1 == "pub" { p = 1 } $1 == "fpr" && p { print $10; p = 0 }' | sort)
  [ "$got" = "$(printf '%s\n' "$@" | sort)" ] || { echo "the keys served are $got, not the announced $*"; return 1; }
  curl -fsSLO "$url/keyring/SHA256SUMS" && curl -fsSLO "$url/keyring/SHA256SUMS.asc" &&
    gpgv --keyring ./to10-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS 2>/dev/null || return 1
  case $kind in
  pacman-*)
    # The README's own line (.ci/lib/pacman.bash).
    local line
    line=$(readme_section_line 'The keys and the keyring package, once' 'to10-keyring-.*-any') && bash -c "$line" &&
      package=$(ls -- to10-keyring-*-any.pkg.tar.zst) ;;
  *) package=$(keyring_package "$kind") && [ -n "$package" ] && curl -fsSLO "$url/keyring/$package" ;;
  esac && sha256sum -c --ignore-missing --quiet SHA256SUMS && echo "$package"
}
readme_setup() { # NAME KIND FINGERPRINT...
  local name=$1 kind=$2 root=$clients/$1 dl=$clients/$1.download package t=${setup_at:-now}
  shift 2
  rm -rf "$root" "$dl" && mkdir -p "$clients" "$dl" || return 1
  case $kind in
  apt-*) cp -a "$work/debian-${kind#apt-}" "$root" ;;
  pacman-*) cp -a "$work/pacman-${kind#pacman-}" "$root" ;;
  *) mkdir "$root" ;;
  esac || return 1
  package=$(cd "$dl" && keyring_downloaded "$kind" "$@") || return 1
  case $kind in
  apt-*)
    cp "$dl/$package" "$root/tmp/" && client_apt "$name" "$t" install "/tmp/$package" &&
      curl -fsSLo "$root/etc/apt/sources.list.d/to10.sources" "$url/to10.sources" &&
      "${readme_servers:-:}" "$name" "$kind" && client_apt "$name" "$t" update && client_apt "$name" "$t" install to10
    ;;
  dnf)
    client_dnf "$name" "$t" install "$dl/$package" && "${readme_servers:-:}" "$name" "$kind" &&
      client_dnf "$name" "$t" install to10
    ;;
  pacman-*) pacman_setup "$name" "$dl" "$package" "$t" "$kind" ;;
  zypper)
    # zypper trusts the keys of the rpm database, and asks before it takes
    # one from the repository's file.
    rpm --root "$root" -U "$dl/$package" &&
      rpmkeys --root "$root" --import "$root/etc/pki/rpm-gpg/to10-archive-keyring.asc" &&
      "${readme_servers:-:}" "$name" "$kind" && client_zypper "$name" "$t" install to10
    ;;
  esac
}
# The README's way back for a client that skipped the keyring's updates
# until its key expired: the set-up's first steps again, the keyring
# package installed from the file.
readme_recover() { # NAME KIND FINGERPRINT...
  local name=$1 kind=$2 root=$clients/$1 dl=$clients/$1.download package
  shift 2
  rm -rf "$dl" && mkdir "$dl" && package=$(cd "$dl" && keyring_downloaded "$kind" "$@") || return 1
  case $kind in
  apt-*) cp "$dl/$package" "$root/tmp/" && client_apt "$name" now install "/tmp/$package" ;;
  pacman-*)
    local line
    # The one the set-up took is gone from /tmp, as from a new download folder.
    rm -f "$root"/tmp/to10-keyring-* && cp "$dl/$package" "$root/tmp/" &&
      line=$(readme_section_line 'When the keys change' '^sudo rm /var/lib/pacman/sync/to10\.db ') &&
      readme_pacman_run "$name" now "$line" &&
      line=$(readme_section_line 'When the keys change' '^sudo pacman -U \./to10-keyring') &&
      readme_pacman_run "$name" now "$line"
    ;;
  *) rpm --root "$root" -U "$dl/$package" ;;
  esac
}

# Every apt function below works in the root apt_root names: use_root CODENAME.
use_root() { apt_root=$clients/apt-$1 apt_codename=$1; }
in_root() { chroot "$apt_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@"; }
# The root has no /dev/pts, for dpkg's terminal log.
apt_in_root() { in_root apt-get -q -o Dpkg::Use-Pty=0 "$@"; }
apt_version() { in_root dpkg-query -W -f='${Version}' to10 2>/dev/null; }

# The minimal root every apt client of that release copies, with no
# repository of its own: only the to10 repository, as the user adds it.
# PACKAGES are what some of its clients run besides apt.
debian_chroot() { # CODENAME [PACKAGE...]
  local mirror system=$work/debian-$1 include
  mirror=$(host_mirror) || return 1
  include=$(IFS=,; echo "man-db,faketime${2:+,${*:2}}")
  echo "debootstrap $1 from $mirror, with $include"
  debootstrap --variant=minbase --include="$include" "$1" "$system" "$mirror" >"$work/debootstrap-$1.log" 2>&1 ||
    { tail -20 "$work/debootstrap-$1.log"; return 1; }
  # man-db's trigger runs mandb as user man, which hangs under libfaketime:
  # without auto-update it does nothing (man -w still finds the pages).
  rm -f "$system/etc/apt/sources.list" "$system"/etc/apt/sources.list.d/* "$system/var/lib/man-db/auto-update" || return 1
  echo "apt $(chroot "$system" dpkg-query -W -f='${Version}' apt)"
}

# From the repository of every release: the newest, then 1.0.0 by version,
# as the README says, then the newest again; each one run.
apt_user() { # CODENAME
  use_root "$1"
  publish "$repo"
  readme_setup "apt-$1" "apt-$1" "$key" && [ "$(apt_version)" = 1.0.2 ] || return 1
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
  # What the user added: the sources file and the keyring package's files.
  local left
  left=$(cd "$apt_root" && find . -path ./proc -prune -o -path ./var/lib/apt/lists -prune -o -path ./var/cache/apt -prune -o \
    -path ./tmp -prune -o -path ./var/lib/dpkg -prune -o -name '*to10*' -print |
    grep -vxF -f <(echo ./etc/apt/sources.list.d/to10.sources; in_root dpkg -L to10-archive-keyring | sed 's|^|.|'))
  [ -z "$left" ] || { echo "purge left: $left"; return 1; }
  echo "purged: nothing of to10 is left but the repository the user added and its keyring package"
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
# ships it and its key where that file says: /etc/pki/rpm-gpg, which is
# dnf_keys in a mount namespace of dnf's own, as for client_dnf, so that
# nothing of it is in the machine's folder, where another run of CI may
# have its own key. dnf_home goes with each reset, dnf_keys stays.
dnf_home=$work/dnf
dnf_paths=$work/dnf-paths
dnf_keys=$dnf_paths/etc/pki/rpm-gpg
dnf_in_root() {
  [ -d "$dnf_keys" ] || { echo "no $dnf_keys: dnf_key_in_place first" >&2; return 1; }
  with_root_paths "$dnf_paths" /etc/pki/rpm-gpg dnf -y --installroot="$dnf_home/root" --setopt=reposdir="$dnf_home/repos" \
    --setopt=cachedir="$dnf_home/cache" --releasever=12 "$@"
}
# dnf starts a gpg-agent for each repository keyring and leaves it.
dnf_stop_agents() {
  stop_agents "$dnf_home"/cache/*/pubring "$dnf_home"/root/var/cache/dnf/*/pubring "$clients"/*/var/cache/dnf/*/pubring
  return 0
}
dnf_reset() {
  dnf_stop_agents
  rm -rf "$dnf_home" && mkdir -p "$dnf_home/repos" && cp "$release/to10.repo" "$dnf_home/repos/"
}
dnf_fresh() { dnf_reset && publish "$1"; }
# The key goes where the repository file says, as the user puts it.
dnf_key_in_place() {
  mkdir -p "$dnf_keys" && install -m 644 "$release/to10-archive-keyring.asc" "$dnf_keys/to10-archive-keyring.asc"
}


# As the README has dnf users set up: the keyring package, then to10.
dnf_user() {
  local rc=0
  readme_setup dnf dnf "$key" && [ "$(client_version dnf dnf)" = 1.0.2 ] && client_runs dnf &&
    echo "installed $(client_version dnf dnf): ran" &&
    client_dnf dnf now downgrade to10-1.0.0 && [ "$(client_version dnf dnf)" = 1.0.0 ] && client_runs dnf &&
    echo "back to $(client_version dnf dnf): ran" &&
    client_dnf dnf now upgrade to10 && [ "$(client_version dnf dnf)" = 1.0.2 ] && client_runs dnf &&
    echo "upgraded to $(client_version dnf dnf): ran" &&
    [ "$(client_dnf dnf now list --showduplicates to10 2>/dev/null | grep -cE "^to10\\.$(uname -m) +[^ ]+ +to10 *\$")" = 3 ] &&
    client_dnf dnf now install to10-1.0.1 && [ "$(client_version dnf dnf)" = 1.0.1 ] &&
    echo "dnf install to10-1.0.1: $(client_version dnf dnf)" &&
    client_dnf dnf now upgrade to10 && [ "$(client_version dnf dnf)" = 1.0.2 ] &&
    client_dnf dnf now remove to10 && [ -z "$(client_version dnf dnf)" ] && [ ! -e "$clients/dnf/usr/bin/to10" ] &&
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

# As the README has zypper users set up: the keyring package, its keys
# trusted, then to10.
zypper_user() {
  readme_setup zypper zypper "$key" && [ "$(client_version zypper zypper)" = 1.0.2 ] && client_runs zypper &&
    echo "installed $(client_version zypper zypper): ran" || return 1
  client_zypper zypper now install --oldpackage to10-1.0.0 && [ "$(client_version zypper zypper)" = 1.0.0 ] &&
    client_runs zypper && echo "back to $(client_version zypper zypper): ran" || return 1
  [ "$(client_zypper zypper now search -s to10 | grep '| to10 ' | grep -c "| $(uname -m) ")" = 3 ] ||
    { client_zypper zypper now search -s to10; return 1; }
  client_zypper zypper now update to10 && [ "$(client_version zypper zypper)" = 1.0.2 ] && client_runs zypper &&
    echo "upgraded to $(client_version zypper zypper): ran" || return 1
  client_zypper zypper now remove to10 && [ -z "$(client_version zypper zypper)" ] &&
    [ ! -e "$clients/zypper/usr/bin/to10" ] && echo "removed"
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
