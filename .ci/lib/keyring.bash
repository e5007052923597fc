# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's check of the keyring packages that release/libexec/keyring makes,
# for the files of .ci/checks/.

# The fingerprints of a keyring's keys, sorted; with live, not the revoked.
key_fingerprints() { # KEYRING [live]
  gpg --batch --with-colons --show-keys "$1" 2>/dev/null |
    awk -F: -v live="${2:-}" '$1 == "pub" { p = !(live && $2 == "r") } $1 == "fpr" && p { print $10; p = 0 }' | sort
}

# keyring_packages_checked DEB RPM FROM: what the two packages hold, against
# the keys and repository file of FROM (REPO, or a release):
# to10-archive-keyring.gpg and to10.repo. The .deb
# (its fields, entries and modes, md5sums, Installed-Size as dpkg-gencontrol
# counts it, changelog, copyright, lintian of Debian 13) and the .rpm (its
# tags, files with their modes and flags, requires, changelog, rpmlint with
# its settings, even with -s; installed over a dnf cache, whose copy of the
# repository's keys its scriptlet removes and no other, verified, erased).
keyring_packages_checked() {
  local deb=$1 rpm=$2 from=$3 n tmp=$work/keyring-check f contact
  contact=$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' packaging/packaging.cmake)
  n=${deb##*/to10-archive-keyring_}
  n=${n%_all.deb}
  [[ $n =~ ^[1-9][0-9]*$ ]] && [ "${rpm##*/}" = "to10-release-$n-1.noarch.rpm" ] ||
    { echo "${deb##*/} and ${rpm##*/} are not the keyring packages of one version"; return 1; }
  rm -rf "$tmp" && mkdir -p "$tmp/src/debian" || return 1

  # shellcheck disable=SC2016 # dpkg-deb's fields, not the shell's
  dpkg-deb --show --showformat='${Package}|${Version}|${Architecture}|${Multi-Arch}|${Section}|${Priority}|${Maintainer}\n' "$deb" >"$tmp/fields" &&
    echo "to10-archive-keyring|$n|all|foreign|misc|optional|$contact" | diff - "$tmp/fields" ||
    { echo "the .deb's fields are not a keyring package's"; return 1; }
  dpkg-deb -f "$deb" Description | sed -n 1p | grep . >/dev/null || { echo "the .deb has no description"; return 1; }
  dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner | awk '{ print $1, $2, $6 }' >"$tmp/entries" &&
    diff - "$tmp/entries" <<EOF || { echo "the .deb's entries are not these"; return 1; }
drwxr-xr-x 0/0 ./
drwxr-xr-x 0/0 ./usr/
drwxr-xr-x 0/0 ./usr/share/
drwxr-xr-x 0/0 ./usr/share/doc/
drwxr-xr-x 0/0 ./usr/share/doc/to10-archive-keyring/
-rw-r--r-- 0/0 ./usr/share/doc/to10-archive-keyring/changelog.gz
-rw-r--r-- 0/0 ./usr/share/doc/to10-archive-keyring/copyright
drwxr-xr-x 0/0 ./usr/share/keyrings/
-rw-r--r-- 0/0 ./usr/share/keyrings/to10-archive-keyring.gpg
drwxr-xr-x 0/0 ./usr/share/lintian/
drwxr-xr-x 0/0 ./usr/share/lintian/overrides/
-rw-r--r-- 0/0 ./usr/share/lintian/overrides/to10-archive-keyring
EOF
  dpkg-deb --raw-extract "$deb" "$tmp/deb" && rm -rf "$tmp/deb/DEBIAN" && mkdir "$tmp/deb/DEBIAN" &&
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums >"$tmp/md5sums" || return 1
  cmp "$tmp/deb/usr/share/keyrings/to10-archive-keyring.gpg" "$from/to10-archive-keyring.gpg" || return 1
  (cd "$tmp/deb" && md5sum -c --quiet --strict "$tmp/md5sums") &&
    [ "$(wc -l <"$tmp/md5sums")" = "$(find "$tmp/deb" -type f | wc -l)" ] || { echo "md5sums does not list every file"; return 1; }
  local doc=$tmp/deb/usr/share/doc/to10-archive-keyring
  zcat "$doc/changelog.gz" >"$tmp/src/debian/changelog" &&
    [ "$(dpkg-parsechangelog -l "$tmp/src/debian/changelog" -S Source)_$(dpkg-parsechangelog -l "$tmp/src/debian/changelog" -S Version)" = "to10-archive-keyring_$n" ] ||
    { echo "the changelog's newest entry is not the package's"; return 1; }
  # dpkg's own count, of the tree as debhelper leaves it for dpkg-gencontrol.
  printf 'Source: to10-archive-keyring\nMaintainer: %s\n\nPackage: to10-archive-keyring\nArchitecture: all\nDescription: x\n x\n' \
    "$contact" >"$tmp/src/debian/control"
  local size
  size=$(cd "$tmp/src" && dpkg-gencontrol -P"$tmp/deb" -f"$tmp/files" -O 2>/dev/null | sed -n 's/^Installed-Size: //p')
  [ -n "$size" ] && [ "$(dpkg-deb -f "$deb" Installed-Size)" = "$size" ] ||
    { echo "Installed-Size is $(dpkg-deb -f "$deb" Installed-Size), dpkg-gencontrol counts ${size:-nothing}"; return 1; }
  local holder
  holder=$(sed -n 's/^Copyright (c) //p' LICENSES/MIT.txt)
  sed -n 1p "$doc/copyright" | grep -x 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' >/dev/null &&
    grep -x "Copyright: $holder" "$doc/copyright" >/dev/null && grep -x 'License: Expat' "$doc/copyright" >/dev/null ||
    { echo "the copyright file does not give our notice and license"; return 1; }
  lintian_clean "$deb" trixie || return 1

  local q='%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|%{LICENSE}|%{POSTTRANSPROG}\n'
  [ "$(rpm -qp --qf "$q" "$rpm")" = "to10-release|$n|1|noarch|MIT|<lua>" ] || { rpm -qp --qf "$q" "$rpm"; return 1; }
  rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm" >"$tmp/files.rpm" &&
    diff - "$tmp/files.rpm" <<EOF || { echo "the .rpm's files are not these"; return 1; }
-rw-r--r-- root root  /etc/pki/rpm-gpg/to10-archive-keyring.asc
-rw-r--r-- root root cn /etc/yum.repos.d/to10.repo
-rw-r--r-- root root cn /etc/zypp/repos.d/to10.repo
drwxr-xr-x root root  /usr/share/licenses/to10-release
-rw-r--r-- root root l /usr/share/licenses/to10-release/LICENSE
EOF
  rpm -qp --requires "$rpm" | grep -v -e '^rpmlib(' -e "^config(to10-release) = $n-1\$" &&
    { echo "the .rpm requires more than rpm's own features"; return 1; }
  rpm -qp --changelog "$rpm" | sed -n 1p |
    grep -xF "* $(date -u -d "@$(dpkg-parsechangelog -l "$tmp/src/debian/changelog" -S Timestamp)" '+%a %b %d %Y') $contact - $n-1" >/dev/null ||
    { echo "the .rpm's changelog does not start with the .deb's entry"; return 1; }
  local out
  out=$(rpmlint -s -c release/libexec/keyring-rpmlint.toml "$rpm" 2>&1) || { echo "$out"; return 1; }
  grep -qE ' 0 errors, 0 warnings, ([0-9]+ filtered, )?0 badness' <<<"$out" || { echo "$out"; return 1; }
  echo "rpmlint: clean"

  # Installed by rpm alone, with no shell in the root: the scriptlet removes
  # the copies of the keys that dnf 4 and 5 keep for this repository, and
  # nothing else, nor anything a link leads to.
  local root=$tmp/rpm-root cache
  for cache in var/cache/dnf/to10-0123456789abcdef var/cache/libdnf5/to10-0123456789abcdef \
    var/cache/dnf/other-0123456789abcdef var/cache/dnf/to10-testing-0123456789abcdef; do
    mkdir -p "$root/$cache/pubring/private-keys-v1.d" "$root/$cache/repodata" &&
      echo key >"$root/$cache/pubring/pubring.kbx" && echo key >"$root/$cache/pubring/private-keys-v1.d/k.key" &&
      echo index >"$root/$cache/repodata/repomd.xml" || return 1
  done
  mkdir -p "$root/kept" && echo kept >"$root/kept/file" && ln -s /kept "$root/var/cache/dnf/to10-0123456789abcdef/pubring/link" || return 1
  rpm --root "$root" -i --nodeps "$rpm" || return 1
  (cd "$root" && find var/cache/*/*/pubring kept -type f | sort) >"$tmp/left" 2>/dev/null
  diff - "$tmp/left" <<EOF || { echo "the scriptlet did not remove exactly dnf's copies of this repository's keys"; return 1; }
kept/file
var/cache/dnf/other-0123456789abcdef/pubring/private-keys-v1.d/k.key
var/cache/dnf/other-0123456789abcdef/pubring/pubring.kbx
var/cache/dnf/to10-testing-0123456789abcdef/pubring/private-keys-v1.d/k.key
var/cache/dnf/to10-testing-0123456789abcdef/pubring/pubring.kbx
EOF
  [ -f "$root/var/cache/dnf/to10-0123456789abcdef/repodata/repomd.xml" ] || { echo "the scriptlet removed more than the keys"; return 1; }
  # The keys for rpm are REPO's but the revoked ones, which rpm cannot tell.
  [ "$(key_fingerprints "$root/etc/pki/rpm-gpg/to10-archive-keyring.asc")" = "$(key_fingerprints "$from/to10-archive-keyring.gpg" live)" ] ||
    { echo "the .rpm's keys are not REPO's unrevoked keys"; return 1; }
  cmp "$root/etc/yum.repos.d/to10.repo" "$from/to10.repo" && cmp "$root/etc/zypp/repos.d/to10.repo" "$from/to10.repo" &&
    cmp "$root/usr/share/licenses/to10-release/LICENSE" LICENSES/MIT.txt || return 1
  rpm --root "$root" -V to10-release || { echo "rpm -V found changes"; return 1; }
  rpm --root "$root" -e to10-release || return 1
  for f in etc/pki/rpm-gpg/to10-archive-keyring.asc etc/yum.repos.d/to10.repo etc/zypp/repos.d/to10.repo usr/share/licenses/to10-release; do
    [ ! -e "$root/$f" ] || { echo "rpm -e left /$f"; return 1; }
  done
  echo "rpm: installed, its scriptlet run, verified and erased"
}

# pacman_keyring_checked PKG FROM: the pacman keyring package, against the
# keys of FROM (REPO): its fields, its entries (owned by root), the keyring
# as REPO serves it where pacman-key --populate to10 reads it, the live
# keys in to10-trusted (gpg's ownertrust form) and the revoked ones in
# to10-revoked, the license where Arch keeps it, and an install script
# that dash reads (Debian's pacman runs it with /bin/sh). The clients run
# it (.ci/lib/pacman.bash).
pacman_keyring_checked() {
  local pkg=$1 from=$2 n tmp=$work/pacman-keyring-check
  n=${pkg##*/to10-keyring-}
  n=${n%-1-any.pkg.tar.zst}
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "${pkg##*/} is not a keyring package's name"; return 1; }
  rm -rf "$tmp" && mkdir -p "$tmp/x" && tar --zstd -xf "$pkg" -C "$tmp/x" || return 1
  tar --zstd -tv --numeric-owner -f "$pkg" | awk '$2 != "0/0" { print "not owned by 0/0:", $0; bad = 1 } END { exit bad }' || return 1
  diff - <(tar --zstd -tf "$pkg" | sort) <<EOF || { echo "the pacman keyring package's entries are not these"; return 1; }
.INSTALL
.MTREE
.PKGINFO
usr/
usr/share/
usr/share/licenses/
usr/share/licenses/to10-keyring/
usr/share/licenses/to10-keyring/LICENSE
usr/share/pacman/
usr/share/pacman/keyrings/
usr/share/pacman/keyrings/to10-revoked
usr/share/pacman/keyrings/to10-trusted
usr/share/pacman/keyrings/to10.gpg
EOF
  [ "$(grep -E '^(pkgname|pkgver|arch|license) = ' "$tmp/x/.PKGINFO" | paste -sd'|')" = "pkgname = to10-keyring|pkgver = $n-1|arch = any|license = MIT" ] ||
    { cat "$tmp/x/.PKGINFO"; return 1; }
  local k=$tmp/x/usr/share/pacman/keyrings
  cmp "$k/to10.gpg" "$from/to10-archive-keyring.gpg" && cmp "$tmp/x/usr/share/licenses/to10-keyring/LICENSE" LICENSES/MIT.txt ||
    return 1
  [ "$(sed 's/:4:$//' "$k/to10-trusted" | sort)" = "$(key_fingerprints "$from/to10-archive-keyring.gpg" live)" ] &&
    [ "$(grep -vc ':4:$' "$k/to10-trusted")" = 0 ] ||
    { echo "to10-trusted is not REPO's live keys, FINGERPRINT:4: a line:"; cat "$k/to10-trusted"; return 1; }
  local revoked
  revoked=$(gpg --batch --with-colons --show-keys "$from/to10-archive-keyring.gpg" 2>/dev/null |
    awk -F: '$1 == "pub" { r = $2 == "r" } $1 == "fpr" && r { print $10; r = 0 }' | sort)
  [ "$(sort "$k/to10-revoked")" = "$revoked" ] || { echo "to10-revoked is not REPO's revoked keys:"; cat "$k/to10-revoked"; return 1; }
  dash -n "$tmp/x/.INSTALL" && grep -x '  pacman-key --populate to10' "$tmp/x/.INSTALL" >/dev/null &&
    grep -x '  gpg --homedir "$(pacman-conf GPGDir)" --no-permission-warning --batch --yes --check-trustdb' "$tmp/x/.INSTALL" >/dev/null ||
    { echo "the install script does not run pacman-key --populate to10 and a trust database check in POSIX sh"; return 1; }
  echo "${pkg##*/}: the keyring, $(wc -l <"$k/to10-trusted") trusted and $(grep -c . "$k/to10-revoked") revoked, an install script dash reads"
}
