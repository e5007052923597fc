# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of REPO's pacman repository (the functions of
# .ci/checks/): what pacman/ARCH/ holds, and pacman itself as the
# client, Debian 12's 6.0 and Debian 13's 7.0, each in a root of its own
# set up as the README says, in a network namespace where only lo is up
# (pacman asks a keyserver for a key it does not know), against REPO served
# there on 127.0.0.1: install, run (natively and under qemu), go back,
# upgrade, and refuse what was changed or not signed. .ci/lib/keys.bash and
# .ci/lib/validity.bash take the same clients through the key's life and the
# indexes' validity.

# --- The network namespace: the file's own, where only lo is up, and the
# server in it that shows $hosted at BASE (http_server); pacman reaches
# nothing else, as the clients of every file that runs them.
pacman_server() {
  local links
  curl -fsS -o /dev/null "$url/" || { echo "REPO is not served at $url"; return 1; }
  links=$(ip -o link show | awk -F': ' '{ print $2 }' | paste -sd' ')
  [ "$links" = lo ] || { echo "the namespace has the links $links, not lo alone"; return 1; }
  curl -fsS -m 5 -o /dev/null http://deb.debian.org/ 2>/dev/null &&
    { echo "the namespace reaches deb.debian.org"; return 1; }
  echo "this file's network namespace: lo alone, no route ($(ip route show | wc -l) in its main table), deb.debian.org unreachable; serving $hosted at $url there"
}

# --- The roots: a copy of CI's Debian 12 or 13 root with Debian's pacman
# and makepkg (pacman-key sources makepkg's scripts), standing in for an
# Arch Linux system, so set up as one is where Debian differs: pacman-key
# populates from /usr/share/pacman/keyrings, where Arch's and upstream's do
# (Debian's reads /usr/share/keyrings), its keyring is set up
# (pacman-key --init, as at an installation of Arch), and /etc/mtab names
# its / for pacman's check of the space, since the root has no /proc of its
# own but while a command runs.
pacman_root() { # CODENAME
  local root=$work/pacman-$1 mirror
  mirror=$(host_mirror) || return 1
  rm -rf "$root" && cp -a "$work/debian-$1" "$root" && echo "deb $mirror $1 main" >"$root/etc/apt/sources.list" || return 1
  { in_chroot "$root" apt-get -q update && in_chroot "$root" apt-get -q -y --no-install-recommends install \
    pacman-package-manager makepkg gnupg; } >"$work/pacman-root-$1.log" 2>&1 || { tail -20 "$work/pacman-root-$1.log"; return 1; }
  in_chroot "$root" apt-get clean && rm -rf "$root/etc/apt/sources.list" "$root"/var/lib/apt/lists/* || return 1
  sed -i '/KEYRING_IMPORT_DIR=/s|/usr/share/keyrings|/usr/share/pacman/keyrings|' "$root/usr/bin/pacman-key" &&
    [ "$(grep -c 'KEYRING_IMPORT_DIR=.*/usr/share/pacman/keyrings' "$root/usr/bin/pacman-key")" = 1 ] ||
    { echo "pacman-key names no one KEYRING_IMPORT_DIR to point at /usr/share/pacman/keyrings"; return 1; }
  echo "/dev/root / ext4 rw 0 0" >"$root/etc/mtab" &&
    pacman_chroot "$root" now pacman-key --init >"$work/pacman-init-$1.log" 2>&1 || { cat "$work/pacman-init-$1.log"; return 1; }
  echo "$(pacman_chroot "$root" now pacman --version | sed -n 's/^.*\(Pacman v[^ ]*\).*$/\1/p'), in $root"
}
in_chroot() { local root=$1; shift; chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@"; }
# A command in ROOT, with ROOT's own /proc (pacman-key
# reads /dev/fd) in a mount namespace and a PID namespace of its own, so
# that the gpg-agent and dirmngr that pacman and pacman-key start end with
# it, with the clock at TIME (clock_at).
pacman_chroot() { # ROOT TIME COMMAND...
  local root=$1 clock=()
  read -r -a clock <<<"$(clock_at "$2")"
  shift 2
  unshare --mount --pid --fork --mount-proc="$root/proc" \
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "${clock[@]}" "$@"
}
# pacman in a client's root, answering yes (to a key's import too, which
# then fails: no keyserver is reachable).
client_pacman() { # NAME TIME ARGS...
  local name=$1 t=$2
  shift 2
  pacman_chroot "$clients/$name" "$t" pacman --noconfirm "$@"
}
# Debian 12's pacman client reads what the server shows afresh: this
# machine's architecture's databases, with their signatures (one link
# switches every architecture's).
pacman_reads() {
  rm -rf "$clients/pacman-bookworm/var/lib/pacman/sync/"* && client_pacman pacman-bookworm now -Sy
}
pacman_version() { # NAME: the version of to10 installed, or nothing
  chroot "$clients/$1" pacman -Q to10 2>/dev/null | sed -n 's/^to10 \(.*\)-[0-9]*$/\1/p'
}

# --- The README's lines for pacman (readme_section), BASE as CI serves it.
readme_pacman_lines() { readme_section 'Arch Linux and its ports: pacman' | sed "s|BASE|$url|g"; }
readme_pacman_line() { readme_section_line 'Arch Linux and its ports: pacman' "$1"; }
# A README line run in the client's root, as root (without sudo), from
# /tmp, where the downloads are; pacman answers yes, as its user does.
readme_pacman_run() { # NAME TIME LINE
  local line=${3//sudo pacman /pacman --noconfirm }
  line=${line//sudo /}
  pacman_chroot "$clients/$1" "$2" bash -c "cd /tmp && $line"
}
# The README's set-up in the root of a client (a copy of a pacman root),
# with the keyring package downloaded and checked (keyring_downloaded);
# readme_servers, when set, is run once the section is in pacman.conf.
pacman_setup() { # NAME PACKAGE_DIR PACKAGE TIME KIND
  local name=$1 root=$clients/$1 t=$4 line conf
  cp "$2/$3" "$root/tmp/" || return 1
  line=$(readme_pacman_line '^sudo pacman -U \./to10-keyring') && readme_pacman_run "$name" "$t" "$line" || return 1
  conf=$(readme_pacman_lines | sed -n '/^\[to10\]$/,/^Server = /p')
  [ "$(wc -l <<<"$conf")" = 3 ] || { echo "the README's pacman.conf section is not three lines: $conf"; return 1; }
  printf '\n%s\n' "$conf" >>"$root/etc/pacman.conf" && "${readme_servers:-:}" "$name" "$5" &&
    line=$(readme_pacman_line '^sudo pacman -Sy to10$') && readme_pacman_run "$name" "$t" "$line"
}

# --- What the pacman repository holds: for each architecture of a pacman
# package, every version's package of it and the keyring's, each with a
# signature by the key that signs new packages; to10.db and to10.files
# naming the newest of each, with the fields repo-add gives them, and
# signed by one key; both links into one generation.
pacman_repository() {
  local r=$repo/pacman a f rc=0 sigs want got newest
  diff <(cd "$release" && ls -- *.pkg.tar.zst | sed 's/^.*-\([^-]*\)\.pkg\.tar\.zst$/\1/' | sort) \
    <(cd "$r" && find . -mindepth 1 -maxdepth 1 -type d ! -name generations -printf '%P\n' | sort) ||
    { echo "pacman/ does not hold a folder for each architecture of a pacman package (>)"; return 1; }
  for a in $(cd "$r" && find . -mindepth 1 -maxdepth 1 -type d ! -name generations -printf '%P\n' | sort); do
    want=$(cd "$repo" && find releases keyrings -name "*-$a.pkg.tar.zst" -printf '%f\n' -o -name '*-any.pkg.tar.zst' -printf '%f\n' | sort)
    newest=$(grep -v '^to10-keyring-' <<<"$want" | sed 's/^to10-\(.*\)-1-.*$/\1/' | sort -V | tail -1)
    got=$(cd "$r/$a" && ls -- *.pkg.tar.zst)
    [ "$got" = "$want" ] || { echo "pacman/$a holds $got"; rc=1; continue; }
    for f in $want; do
      cmp "$r/$a/$f" "$(find "$repo/releases" "$repo/keyrings" -name "$f" | head -1)" ||
        { echo "pacman/$a/$f is not the published file"; rc=1; }
      sigs=$(signed_with "$repo/to10-archive-keyring.gpg" "$r/$a/$f.sig" "$r/$a/$f" | paste -sd' ')
      [ "$sigs" = "GOODSIG ${key: -16}" ] || { echo "pacman/$a/$f.sig: $sigs"; rc=1; }
    done
    for f in to10.db to10.files; do
      [ "$(readlink "$r/$a/$f")" = "../databases/$a/$f.tar.gz" ] && [ "$(readlink "$r/$a/$f.sig")" = "../databases/$a/$f.tar.gz.sig" ] ||
        { echo "pacman/$a/$f and its .sig do not link into pacman/databases"; rc=1; }
      sigs=$(signed_with "$repo/to10-archive-keyring.gpg" "$r/$a/$f.sig" "$r/$a/$f" | paste -sd' ')
      [ "$sigs" = "GOODSIG ${key: -16}" ] || { echo "pacman/$a/$f.sig: $sigs"; rc=1; }
    done
    got=$(tar -xzOf "$r/$a/to10.db" --wildcards '*/desc' | awk '/^%NAME%$/ { getline; n = $0 } /^%VERSION%$/ { getline; print n, $0 }' | paste -sd' ')
    [ "$got" = "to10 $newest-1 to10-keyring 1-1" ] || { echo "pacman/$a/to10.db names $got, not to10 $newest-1"; rc=1; }
    echo "pacman/$a: $(wc -l <<<"$want") packages, each signed; to10.db and to10.files name $got"
  done
  [[ $(readlink "$r/databases") == generations/* ]] && [ "$(find "$r/generations" -mindepth 1 -maxdepth 1 | wc -l)" = 1 ] ||
    { echo "pacman/databases is $(readlink "$r/databases"), beside $(ls "$r/generations")"; rc=1; }
  [ $rc -eq 0 ] || return 1
  # repo-add (Debian 12's) gives the newest packages the same entries.
  local d=$work/repo-add
  rm -rf "$d" && mkdir "$d" && cp "$r/x86_64/to10-1.0.2-1-x86_64.pkg.tar.zst" "$r/x86_64/to10-keyring-1-1-any.pkg.tar.zst" "$d/" &&
    (cd "$d" && repo-add -q to10.db.tar.gz ./*.pkg.tar.zst) || return 1
  for f in to10.db to10.files; do
    mkdir "$d/add-$f" "$d/repo-$f" && tar -xzf "$d/$f.tar.gz" -C "$d/add-$f" && tar -xzf "$r/x86_64/$f" -C "$d/repo-$f" &&
      diff -r "$d/add-$f" "$d/repo-$f" || { echo "$f: repo-add's (<) and REPO's (>) differ"; return 1; }
  done
  TZ=UTC tar -tvzf "$r/x86_64/to10.db" --numeric-owner --full-time | awk -v t="$(date -u -d "@$(indexes_date "$repo")" '+%F %T')" \
    '$2 != "0/0" || $4 " " $5 != t { print "not owned by 0/0, or not dated at the indexes:", $0; bad = 1 } END { exit bad }' || return 1
  echo "to10.db and to10.files: the entries repo-add makes of the same packages; owned by root, dated at the indexes' date"
}

# --- The clients, as users of Debian 12's pacman 6.0 and Debian 13's 7.0.
pacman_kinds=(pacman-bookworm pacman-trixie)
# From the repository of every release, as the README says: the newest;
# another architecture's, installed into a root of its own and run under
# qemu; 1.0.0 by its address; the newest again; every file as the package
# has it, and the files database.
pacman_user() { # CODENAME
  local name=pacman-$1 line out
  publish "$repo"
  readme_setup "$name" "$name" "$key" >"$work/$name.log" 2>&1 && [ "$(pacman_version "$name")" = 1.0.2 ] ||
    { tail -20 "$work/$name.log"; return 1; }
  client_runs "$name" && echo "to10 $(pacman_version "$name"), keyring $(chroot "$clients/$name" pacman -Q to10-keyring): ran" ||
    return 1
  out=$(client_pacman "$name" now -Qkk to10 2>&1) && grep -x "to10: [0-9]* total files, 0 altered files" <<<"$out" || { echo "$out"; return 1; }
  # arm64's package, from its own repository, with the keys of the client.
  local foreign=/srv/aarch64
  mkdir -p "$clients/$name$foreign/var/lib/pacman" &&
    client_pacman "$name" now --root "$foreign" --arch aarch64 -Sy to10 >"$work/$name-aarch64.log" 2>&1 &&
    run_target aarch64 "$clients/$name$foreign/usr/bin/to10" | cmp - tests/expected.txt ||
    { tail -15 "$work/$name-aarch64.log"; echo "aarch64's to10 did not install and run"; return 1; }
  echo "aarch64: $(chroot "$clients/$name" pacman --root "$foreign" -Q to10), installed from pacman/aarch64, ran under qemu"
  line=$(readme_pacman_line '^sudo pacman -U .*/to10-1\.0\.0-1-x86_64\.pkg\.tar\.zst$') &&
    readme_pacman_run "$name" now "${line/x86_64/$(uname -m)}" >"$work/$name.log" 2>&1 && [ "$(pacman_version "$name")" = 1.0.0 ] &&
    client_runs "$name" || { tail -15 "$work/$name.log"; return 1; }
  echo "back to $(pacman_version "$name") by its address: ran"
  line=$(readme_pacman_line '^sudo pacman -Syu$') && readme_pacman_run "$name" now "$line" >"$work/$name.log" 2>&1 &&
    [ "$(pacman_version "$name")" = 1.0.2 ] && client_runs "$name" || { tail -15 "$work/$name.log"; return 1; }
  echo "upgraded to $(pacman_version "$name"): ran"
  client_pacman "$name" now -Fy >/dev/null 2>&1 && out=$(client_pacman "$name" now -Fl to10) &&
    grep -x 'to10 usr/bin/to10' <<<"$out" || { echo "pacman -Fl to10: $out"; return 1; }
}

# --- What pacman refuses, each on a copy of REPO: a changed package, a
# database signed by another key, and one without its signature. The
# client, at 1.0.1, upgrades: it fails, says so, and keeps 1.0.1.
# Database files are changed through their links, where they are.
pacman_changed_package() {
  local f
  f=pacman/$(uname -m)/to10-1.0.2-1-$(uname -m).pkg.tar.zst
  printf '\x55' | dd of="$f" bs=1 seek=$(($(stat -c %s "$f") - 100)) conv=notrunc status=none
}
pacman_other_key() {
  local db
  db=$(readlink -f "pacman/$(uname -m)/to10.db") &&
    GNUPGHOME=$other_home gpg --batch --yes --quiet --local-user "$other_key" --detach-sign --output "$db.sig" "$db"
}
pacman_unsigned() { rm "$(readlink -f "pacman/$(uname -m)/to10.db.sig")"; }
# The cases: what is changed :: the change :: what pacman 6.0 and 7.0 say.
pacman_refusals_table=(
  "a changed package :: pacman_changed_package :: invalid or corrupted package (checksum)"
  "a database signed by another key :: pacman_other_key :: key \"@OTHER@\" is unknown"
  "a database with no signature :: pacman_unsigned :: failed retrieving file 'to10.db.sig'"
)
pacman_refusals() { # CODENAME
  local name=pacman-$1 rc=0 line case edit message copy status
  publish "$repo" && client_pacman "$name" now -U "$url/pacman/$(uname -m)/to10-1.0.1-1-$(uname -m).pkg.tar.zst" >/dev/null 2>&1 &&
    [ "$(pacman_version "$name")" = 1.0.1 ] || { echo "$name could not go to 1.0.1"; return 1; }
  for line in "${pacman_refusals_table[@]}"; do
    case=${line%% :: *} edit=${line#* :: } message=${edit#* :: } edit=${edit%% :: *}
    message=${message//@OTHER@/$other_key}
    copy=$(tampered "$repo" "$edit") && publish "$copy" || return 1
    rm -rf "$clients/$name"/var/lib/pacman/sync/* "$clients/$name"/var/cache/pacman/pkg/*
    client_pacman "$name" now -Syu >"$work/$name.log" 2>&1
    status=$?
    if [ $status -eq 0 ] || ! grep -F -- "$message" "$work/$name.log" >/dev/null || [ "$(pacman_version "$name")" != 1.0.1 ]; then
      echo "$case: pacman -Syu exited $status, holds $(pacman_version "$name"), and was to say: $message"
      cat "$work/$name.log"
      rc=1
    else
      printf '%-34s refused, 1.0.1 kept: %s\n' "$case" "$(grep -F -- "$message" "$work/$name.log" | head -1 | sed 's/^:: //' | cut -c1-130)"
    fi
  done
  # The refused database stays until a good one replaces it.
  publish "$repo" && rm -rf "$clients/$name"/var/lib/pacman/sync/* && client_pacman "$name" now -Syu >"$work/$name.log" 2>&1 &&
    [ "$(pacman_version "$name")" = 1.0.2 ] || { cat "$work/$name.log"; return 1; }
  return $rc
}
