# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of release/build (the functions of .ci/checks/): the release made as
# a maintainer makes it, signed with a throwaway key; again unsigned, in a
# hostile environment, and signed once more, each compared with the first;
# its refusals and interruptions as tables of cases; what it holds (each
# target's packages, the SBOM).

version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
release_time=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
release=$work/release
hosted=$work/hosted # what the HTTP server on 127.0.0.1 shows apt, dnf and zypper
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port

# The Debian mirror this machine's apt fetches its own release from, as the
# release finds it for its build roots.
host_mirror() {
  local mirror
  # shellcheck source=release/libexec/roots.bash
  mirror=$(. release/libexec/roots.bash && roots_default_mirror)
  [ -n "$mirror" ] || { echo "no Debian mirror for $host_release in apt's sources" >&2; return 1; }
  echo "${mirror%/}"
}

# --- Keys, each in a GNUPGHOME of its own, made at faked times: the
# release's (RSA, made the day before the release's time, expiring 300
# days from now: .ci/lib/keys.bash follows its life), another one, and the ones
# the release must refuse. Expiries count from the real time, which is the
# one a key is judged by, whenever CI runs.
export GNUPGHOME=$work/gnupg
other_home=$work/gnupg-other
bad_home=$work/gnupg-bad
gpg_homes=("$GNUPGHOME" "$other_home" "$bad_home")
make_key() { # HOME NAME TIME EXPIRES (a time, or 0 for never)
  local expiry=0
  [ "$4" = 0 ] || expiry=seconds=$(($4 - $3))
  mkdir -p "$(dirname "$1")" && { [ -d "$1" ] || mkdir -m 700 "$1"; } &&
    GNUPGHOME=$1 gpg --batch --quiet --passphrase '' --faked-system-time "$3" \
      --quick-gen-key "$2" rsa3072 sign "$expiry" 2>/dev/null &&
    GNUPGHOME=$1 gpg --batch --with-colons --list-keys -- "$2" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
stop_agents() {
  local home
  for home in "$@"; do
    [ -d "$home" ] && gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null
  done
}

make_keys() {
  local now
  now=$(date +%s)
  key=$(make_key "$GNUPGHOME" "to10 CI release key <release@to10.invalid>" $((release_time - 86400)) $((now + 300 * 86400))) &&
    other_key=$(make_key "$other_home" "not to10 <other@to10.invalid>" $((release_time - 86400)) 0) &&
    soon_key=$(make_key "$bad_home" "expires soon <soon@to10.invalid>" $((release_time - 86400)) $((now + 60 * 86400))) &&
    expired_key=$(make_key "$bad_home" "expired <expired@to10.invalid>" $((release_time - 10 * 86400)) $((release_time - 9 * 86400))) &&
    [ -n "$key" ] && [ -n "$other_key" ] && [ -n "$soon_key" ] && [ -n "$expired_key" ] || return 1
  # A key of which this home has the public part only.
  GNUPGHOME=$other_home gpg --batch --export "$other_key" | GNUPGHOME=$bad_home gpg --batch --quiet --import 2>/dev/null
  echo "release key $key, created $(date -u -d @$((release_time - 86400))), expires $(date -u -d @$((now + 300 * 86400)))"
}

# --- The release as a maintainer makes it: every target, signed, with the
# URL it is published at.
make_release() {
  release/build --sign "$key" --url "$url" "$release" || return 1
  (cd "$release" && sha256sum -c --quiet SHA256SUMS) || return 1
  tar -tzf "$release/to10-$version.tar.gz" | grep -v "^to10-$version/" && {
    echo "the source tarball has entries outside to10-$version/"
    return 1
  }
  # Every file a signed release holds; each package's name gives its
  # architecture.
  local f missing=0 pacman_packages=()
  for f in SHA256SUMS SHA256SUMS.asc to10-archive-keyring.gpg to10-archive-keyring.asc to10.sources \
    to10.repo to10-unattended-upgrades.conf "to10-$version.spdx.json" apt/dists/stable/Release apt/dists/stable/InRelease \
    apt/dists/stable/Release.gpg rpm/repodata/repomd.xml rpm/repodata/repomd.xml.asc; do
    [ -f "$release/$f" ] || { echo "the release has no $f"; missing=1; }
  done
  for target in native "${targets[@]}"; do
    read -r _ arch _ _ rpm_arch <<<"$target"
    [ "$target" = native ] && arch=$(dpkg --print-architecture) rpm_arch=$(uname -m)
    for f in "to10_${version}_$arch.deb" "to10-$version-1.$rpm_arch.rpm" "to10-$version-Linux-$arch.tar.gz" \
      "apt/dists/stable/main/binary-$arch/Packages" "apt/dists/stable/main/binary-$arch/Packages.gz" \
      "apt/pool/main/t/to10/to10_${version}_$arch.deb" "rpm/to10-$version-1.$rpm_arch.rpm"; do
      [ -f "$release/$f" ] || { echo "the release has no $f"; missing=1; }
    done
    cmp "$release/to10_${version}_$arch.deb" "$release/apt/pool/main/t/to10/to10_${version}_$arch.deb" ||
      missing=1
    f=$(pacman_package_of "$arch")
    [ -z "$f" ] || [ -f "$release/$f" ] || { echo "the release has no $f"; missing=1; }
    [ -z "$f" ] || pacman_packages+=("$f")
  done
  # A pacman package for each target an Arch Linux port runs on, and no other.
  diff <(printf '%s\n' "${pacman_packages[@]}" | sort) <(cd "$release" && ls -- *.pkg.tar.zst) ||
    { echo "the release's pacman packages (>) are not those of its targets' Arch Linux ports (<)"; missing=1; }
  [ $missing -eq 0 ] || return 1
  ls "$release"
}

# gpgv, as a user who downloaded the release checks it.
release_gpgv() {
  gpgv --keyring "$release/to10-archive-keyring.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" || return 1
  local changed=$work/SHA256SUMS.changed
  sed '1s/^./0/' "$release/SHA256SUMS" >"$changed"
  cmp -s "$changed" "$release/SHA256SUMS" && sed -i '1s/^./1/' "$changed"
  if gpgv --keyring "$release/to10-archive-keyring.gpg" "$release/SHA256SUMS.asc" "$changed" 2>"$work/gpgv.err"; then
    echo "gpgv accepted a changed SHA256SUMS"
    return 1
  fi
  grep 'BAD signature' "$work/gpgv.err"
}

# The same commit, released again without a key, from a clone on a tmpfs,
# under umask 077, another TMPDIR, and an environment that tries every way
# in: compiler and linker flags, a toolchain file, a test filter, git
# attributes and line-end conversion of the user and of the repository.
# It has the same SHA256SUMS and top-level files, and none of the signed ones.
release_unsigned_elsewhere() {
  local shm rc=0 clone
  shm=$(mktemp -d /dev/shm/to10-release.XXXXXX) || return 1
  clone=$shm/a/much/deeper/clone
  git clone -q . "$clone" &&
    git -C "$clone" config core.autocrlf true &&
    echo '*.cmake export-ignore' >"$clone/.git/info/attributes" &&
    printf '[core]\n\tattributesFile = %s\n' "$shm/attributes" >"$shm/gitconfig" &&
    echo 'README.md export-ignore' >"$shm/attributes" || rc=1
  [ $rc -eq 0 ] && (cd "$clone" && umask 077 &&
    env GIT_CONFIG_GLOBAL="$shm/gitconfig" TMPDIR="$shm" CXXFLAGS=-march=native LDFLAGS=-Wl,--build-id=sha1 \
      CMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/s390x.cmake" CMAKE_BUILD_TYPE=Debug GTEST_FILTER=x \
      CMAKE_BUILD_PARALLEL_LEVEL=1 CTEST_PARALLEL_LEVEL=64 CMAKE_GENERATOR=Ninja \
      release/build "$shm/release") >"$work/unsigned.log" 2>&1 || { cat "$work/unsigned.log"; rc=1; }
  if [ $rc -eq 0 ]; then
    grep 'native ' "$work/unsigned.log" | grep amd64 || rc=1
    grep 'this release is unsigned' "$work/unsigned.log" || rc=1
    diff "$release/SHA256SUMS" "$shm/release/SHA256SUMS" && echo "SHA256SUMS: identical to the signed release's" || rc=1
    diff <(cd "$shm/release" && ls) <(cd "$release" && find . -maxdepth 1 -type f -printf '%P\n' |
      grep -vxE 'SHA256SUMS\.asc|to10-archive-keyring\..*|to10\.(sources|repo)|to10-unattended-upgrades\.conf' | sort) || rc=1
    local f
    for f in "$shm/release"/*; do
      cmp "$f" "$release/${f##*/}" || rc=1
    done
  fi
  rm -rf "$shm"
  return $rc
}

# A second signed release of the commit, from another folder: the same
# bytes, signatures and repositories included.
release_signed_twice() {
  local clone=$work/second-clone again=$work/release-again
  git clone -q . "$clone" && (cd "$clone" && release/build --sign "$key" --url "$url" "$again") >/dev/null ||
    return 1
  diff -r "$release" "$again" && echo "identical: $(find "$again" -type f | wc -l) files"
}

# --- What the release refuses. Each case runs the release and asserts its
# exit status and the line that says why, that it left no SHA256SUMS, that
# DIR is as it was and that its temporary folder is gone.

# A clone of this checkout with one change committed: variant NAME COMMAND...
variant() {
  local dir=$work/variants/$1
  shift
  rm -rf "$dir" && git clone -q . "$dir" &&
    (cd "$dir" && "$@" && git add -A && git -c user.name=CI -c user.email=ci@to10.invalid commit -q --allow-empty -m "CI: $*")
}
add_skipping_case() {
  sed -i '/^TEST(Fixture, IsTheHundredLinesOfText)$/{n;s/^{$/{\n    GTEST_SKIP() << "skipped on purpose";/}' tests/to10_test.cpp &&
    grep -q 'skipped on purpose' tests/to10_test.cpp
}
drop_the_suite() { sed -i '1i return()' tests/CMakeLists.txt; }
misname_emulator() { sed -i 's/^set(to10_qemu aarch64)$/set(to10_qemu aarch64x)/' cmake/toolchains/aarch64.cmake; }
drop_debian_release() { sed -i '/^set(to10_debian_release /d' cmake/toolchains/aarch64.cmake; }
attributes_in_commit() { echo 'README.md export-ignore' >.gitattributes; }
drop_platform() { sed -i '/^set(to10_oci_platform /d' cmake/toolchains/aarch64.cmake; }
platform_twice() { sed -i 's|^set(to10_oci_platform .*)$|set(to10_oci_platform linux/arm/v5)|' cmake/toolchains/armhf.cmake; }
drop_pacman_arch() { sed -i '/^set(to10_pacman_arch /d' cmake/toolchains/riscv64.cmake; }
pacman_arch_twice() { sed -i 's/^set(to10_pacman_arch none)$/set(to10_pacman_arch armv7h)/' cmake/toolchains/armel.cmake; }
raise_changelog_only() { sed -i '1s/(1\.0\.0)/(1.0.1)/' packaging/changelog; }

# refusal NAME CHECKOUT STATUS MESSAGE [VAR=VALUE...] -- ARGS...: the release
# of CHECKOUT (a variant's name, or . for this one) with ARGS, in which
# @DIR@ is the case's DIR.
refusal() {
  local name=$1 checkout=$2 want=$3 message=$4
  shift 4
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local case=$work/cases/${name//[^A-Za-z0-9]/_}
  mkdir -p "$case/tmp" || return 1
  local dir=${DIR:-$case/out} args=() a
  for a in "$@"; do args+=("${a//@DIR@/$dir}"); done
  [ "$checkout" = . ] || checkout=$work/variants/$checkout
  local before
  before=$(ls -lA "$dir" 2>&1)
  (cd "$checkout" && env TMPDIR="$case/tmp" "${envs[@]}" release/build "${args[@]}") \
    </dev/null >"$case/log" 2>&1
  local status=$? ok=1
  [ $status -eq "$want" ] || { echo "$name: exit $status, expected $want"; ok=0; }
  grep -F -- "$message" "$case/log" >"$case/why" || { echo "$name: no line says: $message"; ok=0; }
  [ "$(ls -lA "$dir" 2>&1)" = "$before" ] || { echo "$name: DIR changed"; ok=0; }
  find "$dir" -name SHA256SUMS 2>/dev/null | grep . && ok=0
  [ -z "$(ls -A "$case/tmp")" ] || { echo "$name: left $(ls -A "$case/tmp") in TMPDIR"; ok=0; }
  if [ $ok -eq 0 ]; then
    cat "$case/log"
    return 1
  fi
  printf '%-44s %s\n' "$name" "$(head -1 "$case/why" | cut -c1-150)"
}

release_refusals() {
  variant dirty true && echo "# changed" >>"$work/variants/dirty/README.md" &&
    variant skips add_skipping_case && variant no-suite drop_the_suite &&
    variant emulator-typo misname_emulator && variant no-release drop_debian_release &&
    variant attributes attributes_in_commit && variant version raise_changelog_only &&
    variant no-platform drop_platform && variant platform-twice platform_twice &&
    variant no-pacman-arch drop_pacman_arch && variant pacman-arch-twice pacman_arch_twice || return 1
  local rc=0 full=$work/cases/full noperm=$work/cases/noperm
  mkdir -p "$full" && touch "$full/something"
  # A DIR of nobody's that nobody cannot list, or cannot write; the release
  # command and its prelude are copied where nobody can read them, since its
  # DIR check comes first.
  mkdir -p "$noperm/bin/libexec" "$noperm/unlistable" "$noperm/unwritable" && cp release/build "$noperm/bin/" &&
    cp release/libexec/prelude.bash release/libexec/options.bash "$noperm/bin/libexec/" &&
    chmod 755 "$noperm" "$noperm/bin" "$noperm/bin/libexec" && chown nobody "$noperm/unlistable" "$noperm/unwritable" &&
    chmod 300 "$noperm/unlistable" && chmod 500 "$noperm/unwritable" || return 1
  refusal "a changed tracked file" dirty 1 "a release is of a commit" -- @DIR@ || rc=1
  refusal "an unknown option" . 2 "unknown option -x" -- -x @DIR@ || rc=1
  refusal "--url without --sign" . 1 "--url needs --sign" -- --url https://example.invalid @DIR@ || rc=1
  refusal "--sign with no key" . 1 "--sign names no key" -- --sign '' @DIR@ || rc=1
  refusal "--url that is not a URL" . 1 "is not an http, https or file URL" -- --sign "$key" --url 'https://a b' @DIR@ || rc=1
  refusal "a target the commit does not have" . 1 "not a target of this commit" -- --targets native,vax @DIR@ || rc=1
  DIR=$full refusal "a DIR that is not empty" . 1 "is not empty" -- @DIR@ || rc=1
  (cd "$noperm" && runuser -u nobody -- bash bin/build unlistable) >"$noperm/log" 2>&1
  [ $? -eq 1 ] && grep 'cannot be listed' "$noperm/log" || { echo "an unlistable DIR:"; cat "$noperm/log"; rc=1; }
  (cd "$noperm" && runuser -u nobody -- bash bin/build unwritable) >"$noperm/log" 2>&1
  [ $? -eq 1 ] && grep 'cannot be written' "$noperm/log" || { echo "an unwritable DIR:"; cat "$noperm/log"; rc=1; }
  refusal "a TMPDIR with a space" . 1 "rpmbuild cannot build under a path" TMPDIR="$work/with space" -- @DIR@ || rc=1
  refusal "a TMPDIR with a non-ASCII letter" . 1 "rpmbuild cannot build under a path" TMPDIR="$work/été" -- @DIR@ || rc=1
  refusal "SOURCE_DATE_EPOCH that is not a number" . 1 "SOURCE_DATE_EPOCH is 'abc'" SOURCE_DATE_EPOCH=abc -- @DIR@ || rc=1
  refusal "a changelog version not project()'s" version 1 "but project() says 1.0.0" -- @DIR@ || rc=1
  refusal "attributes in the commit change the tarball" attributes 1 "README.md: missing" -- @DIR@ || rc=1
  refusal "a toolchain names an emulator not installed" emulator-typo 1 "names the emulator qemu-aarch64x-static, which is not among" -- @DIR@ || rc=1
  refusal "a toolchain that names no Debian release" no-release 1 "aarch64.cmake names no Debian release to build in" -- @DIR@ || rc=1
  refusal "a toolchain that names no image platform" no-platform 1 "aarch64.cmake sets no to10_oci_platform" -- @DIR@ || rc=1
  refusal "two targets of one image platform" platform-twice 1 "armhf and armel are both of the platform linux/arm/v5" -- @DIR@ || rc=1
  refusal "a toolchain that names no pacman architecture" no-pacman-arch 1 "riscv64.cmake sets no to10_pacman_arch" -- @DIR@ || rc=1
  refusal "two targets of one pacman architecture" pacman-arch-twice 1 "armhf and armel both have the pacman architecture armv7h" -- @DIR@ || rc=1
  refusal "an unknown key" . 1 "the key 'nobody@to10.invalid' is not in" -- --sign nobody@to10.invalid @DIR@ || rc=1
  refusal "a key that expires within 90 days" . 1 "does not sign; extend it first with: gpg --quick-set-expire" GNUPGHOME="$bad_home" -- --sign "$soon_key" @DIR@ || rc=1
  refusal "an expired key" . 1 "expired 2026-12-12" GNUPGHOME="$bad_home" -- --sign "$expired_key" @DIR@ || rc=1
  refusal "a key with no secret part here" . 1 "has its public part only" GNUPGHOME="$bad_home" -- --sign "$other_key" @DIR@ || rc=1
  # These two build before they refuse.
  refusal "a case that skips where it may not" skips 1 "Fixture.IsTheHundredLinesOfText: skipped, and this target may not skip it" -- --targets native @DIR@ || rc=1
  refusal "a suite that is not built" no-suite 1 "the suite's test program was not built" -- --targets native @DIR@ || rc=1
  return $rc
}

# --help of each maintainer's command: exit 0, standard output alone, and
# a line, with its default, for each option of the command's table; each
# option it names is one the parser takes (alone, it is short of an
# operand or a value, not unknown). A usage error is still exit 2 on
# standard error.
release_help() {
  local c out=$work/help.out err=$work/help.err rc=0 ok status table named o
  for c in build publish rebuild mirror; do
    ok=1
    release/$c --help >"$out" 2>"$err"
    status=$?
    [ $status -eq 0 ] && [ ! -s "$err" ] && grep -q "^usage: release/$c " "$out" ||
      { echo "release/$c --help: exit $status, standard error:"; cat "$err" "$out"; rc=1; continue; }
    table=$(sed -n 's/^option \(--[a-z-]*\) .*/\1/p' "release/$c" | sort)
    named=$(sed -n 's/^  \(--[a-z-]*\) .*/\1/p' "$out" | grep -vx -- --help | sort)
    [ -n "$table" ] && [ "$table" = "$named" ] ||
      { echo "release/$c: its table has $(tr '\n' ' ' <<<"$table"), its --help describes $(tr '\n' ' ' <<<"$named")"; ok=0; }
    for o in $named; do
      grep -E -- "^  $o .*\(default: " "$out" >/dev/null || { echo "release/$c --help gives $o no default"; ok=0; }
      release/$c "$o" >/dev/null 2>"$err"
      [ $? -eq 2 ] && grep -q "^usage: release/$c " "$err" && ! grep -q 'unknown option' "$err" ||
        { echo "release/$c does not take $o, which its --help names:"; cat "$err"; ok=0; }
    done
    release/$c --no-such-option >"$out" 2>"$err"
    status=$?
    [ $status -eq 2 ] && [ ! -s "$out" ] && grep -q "unknown option --no-such-option" "$err" && grep -q "^usage: release/$c " "$err" ||
      { echo "release/$c --no-such-option: exit $status, not a usage error on standard error"; cat "$out" "$err"; ok=0; }
    [ $ok = 1 ] && echo "release/$c: --help describes $(wc -w <<<"$named") options, each taken; an unknown one, exit 2" || rc=1
  done
  return $rc
}

# The work tree is not the commit: a sparse checkout without one toolchain
# file, an untracked one beside them, and a DIR that looks like an option,
# relative to a folder below the checkout. The commit's targets are
# released, all ten listed, and DIR is where the command ran.
release_of_the_commit() {
  local clone=$work/sparse log=$work/sparse.log
  git clone -q . "$clone" &&
    git -C "$clone" sparse-checkout set --no-cone '/*' '!/cmake/toolchains/s390x.cmake' &&
    [ ! -e "$clone/cmake/toolchains/s390x.cmake" ] &&
    cp cmake/toolchains/aarch64.cmake "$clone/cmake/toolchains/loongarch64.cmake" && mkdir "$clone/below" || return 1
  (cd "$clone/below" && ../release/build --targets native -- -x) >"$log" 2>&1 || { cat "$log"; return 1; }
  local rc=0
  (cd "$clone/below/-x" && sha256sum -c --quiet SHA256SUMS) && echo "released into below/-x" || rc=1
  sed -n '/^target /,/^release: /p' "$log"
  grep -E '^s390x +s390x +not named' "$log" >/dev/null || { echo "s390x is not listed"; rc=1; }
  grep loongarch64 "$log" && { echo "an untracked toolchain file was taken for a target"; rc=1; }
  [ "$(grep -cE '^(native|aarch64|armel|armhf|i386|mips64el|mipsel|ppc64el|riscv64|s390x) ' "$log")" -eq 10 ] || rc=1
  return $rc
}

# Two releases into one DIR, from two checkouts of two commits: the second
# is refused while the first runs, and DIR holds the first commit's release.
release_one_dir_two_releases() {
  variant another-commit sed -i '1s/$/ (another commit)/' README.md || return 1
  local dir=$work/one-dir first=$work/one-dir-first.log second=$work/one-dir-second.log
  # The first builds every target, so that it still runs when the second,
  # of one target, comes to DIR.
  set -m
  release/build "$dir" >"$first" 2>&1 </dev/null &
  local pid=$!
  set +m
  local i
  for i in $(seq 900); do grep -q ', into ' "$first" && break; sleep 0.1; done
  (cd "$work/variants/another-commit" && release/build --targets native "$dir") >"$second" 2>&1
  local second_status=$? rc=0
  wait $pid || { cat "$first"; rc=1; }
  [ $second_status -eq 1 ] && grep 'is taken by another release' "$second" || { echo "the second release:"; cat "$second"; rc=1; }
  (cd "$dir" && sha256sum -c --quiet SHA256SUMS) || rc=1
  tar -xOzf "$dir/to10-$version.tar.gz" "to10-$version/README.md" | cmp - README.md &&
    echo "DIR holds the first commit's release" || rc=1
  return $rc
}

# A disk that fills as SHA256SUMS is written: a tmpfs with room for every
# other file of a release. The release fails, takes back what it wrote and
# leaves no SHA256SUMS, not even an empty or a partial one.
release_disk_full() {
  local like=$work/full-like mnt=$work/full-disk pages
  # The same release into a folder with room, to know the room it takes.
  release/build --targets native "$like" >"$work/full-like.log" 2>&1 || { cat "$work/full-like.log"; return 1; }
  pages=$(find "$like" -type f ! -name SHA256SUMS -printf '%s\n' | awk '{ n += int(($1 + 4095) / 4096) } END { print n }')
  mkdir -p "$mnt" && mount -t tmpfs -o "size=$((pages * 4096)),mode=755" to10-ci "$mnt" ||
    { echo "cannot mount a tmpfs here, so a full disk cannot be made"; return 1; }
  release/build --targets native "$mnt" >"$work/full.log" 2>&1
  local status=$? rc=0
  [ $status -eq 1 ] && grep 'could not write the release into' "$work/full.log" || { cat "$work/full.log"; rc=1; }
  [ -z "$(ls -A "$mnt")" ] && echo "DIR is empty again" || { ls -la "$mnt"; rc=1; }
  umount "$mnt"
  return $rc
}

# Stopped, while it builds or while it makes the images, the release stops
# whole: exit 128 + the signal, no process of it
# left, its temporary folder gone, DIR as it was (never made), no SHA256SUMS.
interrupted() { # NAME SIGNAL group|release STATUS [images]
  local case=$work/signals/$2-$3${5:+-$5}
  mkdir -p "$case/tmp" || return 1
  set -m
  TMPDIR=$case/tmp release/build --targets native,aarch64 "$case/out" >"$case/log" 2>&1 </dev/null &
  local pid=$!
  set +m
  local i
  for i in $(seq 900); do grep -q ', into ' "$case/log" && break; sleep 0.1; done
  if [ "${5:-}" = images ]; then
    # Once the builds are done: the image step's storage is there.
    for _ in $(seq 6000); do
      compgen -G "$case/tmp/to10-release.*/tmp/to10-image.*/storage" >/dev/null && break
      sleep 0.01
    done
  else
    sleep 2 # the builds are running
  fi
  if [ "$3" = group ]; then kill -s "$2" -- "-$pid"; else kill -s "$2" "$pid"; fi
  { wait "$pid"; } 2>/dev/null
  local status=$? ok=1
  sleep 0.5
  [ $status -eq "$4" ] || { echo "$1: exit $status, expected $4"; ok=0; }
  pgrep -af -- "$case/tmp" && { echo "$1: processes are left"; ok=0; }
  [ -z "$(ls -A "$case/tmp")" ] || { echo "$1: left $(ls "$case/tmp")"; ok=0; }
  [ ! -e "$case/out" ] || { echo "$1: left DIR"; ls -la "$case/out"; ok=0; }
  [ $ok -eq 1 ] || { cat "$case/log"; return 1; }
  printf '%-38s exit %s: %s\n' "$1" "$status" "$(grep 'stopped by' "$case/log")"
}
# Ctrl-C while a build root is being made: no root is left that a later
# release would take as whole (a root gets its name only when it is
# finished), nothing stays mounted, no process is left, and DIR is not made.
root_interrupted() {
  local case=$work/signals/root
  mkdir -p "$case/tmp" || return 1
  set -m
  TMPDIR=$case/tmp release/build --roots "$case/roots" "$case/out" >"$case/log" 2>&1 </dev/null &
  local pid=$!
  set +m
  local _
  for _ in $(seq 600); do grep -q 'making a .* root' "$case/log" && break; sleep 0.1; done
  sleep 5 # mmdebstrap is at work
  kill -s INT -- "-$pid"
  { wait "$pid"; } 2>/dev/null
  local status=$? ok=1
  sleep 0.5
  [ $status -eq 130 ] || { echo "exit $status, expected 130"; ok=0; }
  pgrep -af -- "$case/" && { echo "processes are left"; ok=0; }
  grep -F "$case/" /proc/mounts && { echo "mounts are left"; ok=0; }
  find "$case/roots" -mindepth 1 -maxdepth 1 -type d | grep . && { echo "a root folder is left"; ok=0; }
  [ -z "$(ls -A "$case/tmp")" ] || { echo "left $(ls "$case/tmp")"; ok=0; }
  [ ! -e "$case/out" ] || { echo "left DIR"; ok=0; }
  [ $ok -eq 1 ] || { cat "$case/log"; return 1; }
  printf '%-38s exit %s: %s\n' "Ctrl-C while a root is made" "$status" "$(grep 'stopped by' "$case/log")"
  ls "$case/roots"
}
release_interrupts() {
  local rc=0
  root_interrupted || rc=1
  interrupted "Ctrl-C (SIGINT to the process group)" INT group 130 || rc=1
  interrupted "SIGINT to the release alone" INT release 130 || rc=1
  interrupted "SIGTERM to the release alone" TERM release 143 || rc=1
  interrupted "SIGHUP to the release alone" HUP release 129 || rc=1
  interrupted "SIGTERM while the images are made" TERM release 143 images || rc=1
  return $rc
}

# --- What each target's packages in the release hold.

# lintian as a release needs it: exit 0 and print nothing. It is not meant
# to run as root, and says so, so root hands it to nobody.
# lintian of the Debian release whose toolchain built the package: this
# machine's, or the Debian 13 system's (release_from_debian13).
lintian_clean() { # DEB CODENAME
  local deb=$1 top="" dir out
  if [ "$2" != "$host_release" ]; then
    [ "$(. "$debian13/etc/os-release" 2>/dev/null && echo "$VERSION_CODENAME")" = "$2" ] ||
      { echo "no $2 system here to run its lintian"; return 1; }
    top=$debian13
  fi
  dir=$(mktemp -d "$top/tmp/lintian.XXXXXX") && chmod 755 "$dir" && cp "$deb" "$dir/" && chmod 644 "$dir/"*.deb &&
    mkdir "$dir/tmp" || return 1
  # lintian's own temporary files (its caches, mldbm-*) go in the case's
  # folder, which goes with it, not in /tmp.
  # shellcheck disable=SC2054 # --fail-on takes a list with commas
  local cmd=(env TMPDIR="${dir#"$top"}/tmp" lintian --pedantic --display-info --fail-on error,warning,info,pedantic
    "${dir#"$top"}/$(basename "$deb")")
  [ "$(id -u)" -eq 0 ] && chown nobody "$dir/tmp" && cmd=(runuser -u nobody -- "${cmd[@]}")
  if [ -n "$top" ]; then
    out=$(in_debian13 "${cmd[@]}" 2>&1)
  else
    out=$(cd "$dir" && "${cmd[@]}" 2>&1)
  fi
  local rc=$?
  echo "lintian of $2"
  rm -rf "$dir"
  [ $rc -eq 0 ] && [ -z "$out" ] && echo "lintian: clean" && return 0
  echo "lintian exited $rc:"
  echo "$out"
  return 1
}

# The notices of musl's copyright file that each architecture's executable
# must carry beyond its "Files: *" paragraph (named by one holder of that
# paragraph; - for none), the executable's License field, the RPM's (the
# SPDX form, which the SBOM gives too), and musl's own license in SPDX form.
notices=(
  "amd64|2011-2012 Nicholas J. Kain|Expat and MIT|MIT|MIT"
  "arm64|2012-2018 Arm Limited.|Expat and MIT|MIT|MIT"
  "armel|2008 The Android Open Source Project|Expat and MIT and BSD-2-clause|MIT AND BSD-2-Clause|MIT AND BSD-2-Clause"
  "armhf|2008 The Android Open Source Project|Expat and MIT and BSD-2-clause|MIT AND BSD-2-Clause|MIT AND BSD-2-Clause"
  "i386|-|Expat and MIT|MIT|MIT"
  "mips64el|2016 Mahesh Bodapati|Expat and MIT|MIT|MIT"
  "mipsel|-|Expat and MIT|MIT|MIT"
  "ppc64el|-|Expat and MIT|MIT|MIT"
  "riscv64|Alex Suykov <alex.suykov@gmail.com>|Expat and MIT|MIT|MIT"
  "s390x|-|Expat and MIT|MIT|MIT"
)
notice_row() { printf '%s\n' "${notices[@]}" | grep "^$1|"; }

# The architecture of each Debian architecture's pacman package, as the
# Arch Linux port that runs on it names it: Arch Linux, Arch Linux ARM,
# Arch Linux 32, Arch POWER, Arch Linux RISC-V; - where none runs on it.
pacman_arches=(amd64=x86_64 arm64=aarch64 armel=- armhf=armv7h i386=i686 mips64el=- mipsel=- ppc64el=powerpc64le
  riscv64=riscv64 s390x=-)
pacman_arch_of() { printf '%s\n' "${pacman_arches[@]}" | sed -n "s/^$1=//p"; }
# The pacman package's file name for a Debian architecture, or nothing.
pacman_package_of() {
  local a
  a=$(pacman_arch_of "$1")
  [ "$a" = - ] || echo "to10-$version-1-$a.pkg.tar.zst"
}

# The Debian release whose toolchain builds a target in a release, as the
# release reads it.
release_of_target() {
  if [ "$1" = native ]; then
    sed -n 's/^native_release=//p' release/build
  else
    sed -n 's/^set(to10_debian_release \(.*\))$/\1/p' "cmake/toolchains/$1.cmake"
  fi
}
# The build root of that release that the release built ARCH in: the one
# that holds exactly the packages its buildinfo records for that root, and
# musl-dev:ARCH among them. Another root of the same release (a rebuild's,
# pinned) may hold other versions.
root_of_target() { # CODENAME ARCH
  local r pins
  pins=$(/usr/bin/python3 release/buildinfo.py pins "$release/to10-$version.buildinfo" "$1" | LC_ALL=C sort) || return 1
  grep -q "^musl-dev:$2 " <<<"$pins" || { echo "the buildinfo's $1 root holds no musl-dev:$2" >&2; return 1; }
  for r in /var/cache/to10/roots/"$1"-????????????????; do
    [ -d "$r" ] && [ "$(dpkg-query --admindir="$r/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' |
      awk '$1 == "ii" { print $2, $3 }' | LC_ALL=C sort)" = "$pins" ] && echo "$r" && return 0
  done
  echo "no $1 build root holds exactly the packages $release/to10-$version.buildinfo records for it" >&2
  return 1
}
# Runs a target's executable: natively, or through the emulator its
# toolchain names.
run_target() { # PRESET EXECUTABLE
  local qemu=""
  [ "$1" = native ] || qemu=qemu-$(sed -n 's/^set(to10_qemu \(.*\))$/\1/p' "cmake/toolchains/$1.cmake")-static
  ${qemu:+"$qemu"} "$2"
}

# The three packages of one target in the release: the .deb (lintian,
# Static-Built-Using, contents, its to10 run), the .rpm (rpmlint, its
# architecture, bundled(musl), no requires beyond rpmlib, the same files as
# the .deb, installed, run, verified and erased in a root of its own) and
# the .tar.gz (the same files again); the copyright notices of all three.
released() {
  local preset=$1 arch=$2 limits=$3 rpm_arch=$4 codename musl_root limit
  local tmp=$work/check-$arch deb=$release/to10_${version}_$arch.deb
  local rpm=$release/to10-$version-1.$rpm_arch.rpm top=to10-$version-Linux-$arch f
  local tgz=$release/$top.tar.gz
  mkdir -p "$tmp" || return 1
  for f in "$deb" "$rpm" "$tgz"; do
    [ -f "$f" ] || { echo "the release has no $(basename "$f")"; return 1; }
  done

  dpkg-deb --info "$deb" || return 1
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb is not for $arch"; return 1; }
  codename=$(release_of_target "$preset") && musl_root=$(root_of_target "$codename" "$arch") || return 1
  echo "built by $codename's toolchain, in $musl_root"
  lintian_clean "$deb" "$codename" || return 1
  # Static-Built-Using names the musl of the root the release built it in.
  local want got
  want=$(dpkg-query --admindir="$musl_root/var/lib/dpkg" -W -f='${source:Package} (= ${source:Version})' "musl-dev:$arch")
  got=$(dpkg-deb -f "$deb" Static-Built-Using)
  echo "Static-Built-Using: $got"
  [ "$got" = "$want" ] || { echo "expected Static-Built-Using: $want"; return 1; }
  dpkg-deb --extract "$deb" "$tmp/deb" || return 1
  (cd "$tmp/deb" && find . -type f | sort) | tee "$tmp/deb.txt"
  for f in usr/bin/to10 usr/share/man/man1/to10.1.gz usr/share/doc/to10/copyright \
    usr/share/doc/to10/changelog.gz usr/share/lintian/overrides/to10; do
    grep -qx "\./$f" "$tmp/deb.txt" || { echo "$deb lacks /$f"; return 1; }
  done
  limit=$(limit_in "$limits" "$codename")
  at_most "$tmp/deb/usr/bin/to10" "${limit:?no size limit for $preset as $codename builds it}" || return 1
  run_target "$preset" "$tmp/deb/usr/bin/to10" | cmp - tests/expected.txt || return 1
  zcat "$tmp/deb/usr/share/doc/to10/changelog.gz" | sed -n 1p | grep -F "to10 ($(dpkg-deb -f "$deb" Version))" >/dev/null ||
    { echo "the changelog's newest version is not the package's"; return 1; }
  local row holder field spdx
  row=$(notice_row "$arch") || { echo "no notices are listed for $arch"; return 1; }
  IFS='|' read -r _ holder field spdx _ <<<"$row"
  /usr/bin/python3 .ci/lib/notices.py "$tmp/deb/usr/share/doc/to10/copyright" "$musl_root/usr/share/doc/musl-dev/copyright" \
    "$holder" "$field" || return 1
  got=$(rpm -qp --qf '%{LICENSE}' "$rpm")
  [ "$got" = "$spdx" ] || { echo "the RPM's License is $got, expected $spdx"; return 1; }

  # rpmlint has nothing to say, with the project's settings, even with -s;
  # Debian 13's rpmlint (2.7) also counts what the settings filtered.
  local out
  out=$(rpmlint -s -c packaging/rpmlint.toml "$rpm" 2>&1) || { echo "$out"; return 1; }
  grep -qE ' 0 errors, 0 warnings, ([0-9]+ filtered, )?0 badness' <<<"$out" || { echo "$out"; return 1; }
  echo "rpmlint: clean"
  rpm -qpi "$rpm" || return 1
  [ "$(rpm -qp --qf '%{ARCH}' "$rpm")" = "$rpm_arch" ] || { echo "$rpm is not for $rpm_arch"; return 1; }
  local musl_version=${want#* (= }
  musl_version=${musl_version%)}
  rpm -qp --provides "$rpm" | grep -xF "bundled(musl) = $musl_version" >/dev/null ||
    { echo "$rpm does not provide bundled(musl) = $musl_version"; rpm -qp --provides "$rpm"; return 1; }
  rpm -qp --requires "$rpm" | grep -v '^rpmlib(' && { echo "$rpm requires more than rpmlib"; return 1; }
  rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | sed -n 's/^-[^ ]* /./p' | sort >"$tmp/rpm.txt"
  grep -vx './usr/share/lintian/overrides/to10' "$tmp/deb.txt" | diff - "$tmp/rpm.txt" ||
    { echo "the .rpm's files are not the .deb's, less the lintian override"; return 1; }
  rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm" | grep -x 'dl /usr/share/doc/to10/copyright' >/dev/null ||
    { echo "the copyright file is not marked %license"; return 1; }
  local root=$tmp/rpm-root
  rpm --root "$root" -i --nodeps --ignorearch "$rpm" || return 1
  while read -r f; do
    cmp "$tmp/deb/$f" "$root/$f" || return 1
  done <"$tmp/rpm.txt"
  run_target "$preset" "$root/usr/bin/to10" | cmp - tests/expected.txt || return 1
  rpm --root "$root" -V to10 || { echo "rpm -V found changes"; return 1; }
  rpm --root "$root" -e to10 && [ ! -e "$root/usr/bin/to10" ] || { echo "rpm -e left /usr/bin/to10"; return 1; }
  echo "rpm: installed, ran, verified and erased"
  # The signed copy in the repository differs from the release's .rpm in its
  # signature only: the same header and payload digests.
  local q='%{SHA256HEADER} %{PAYLOADDIGEST}'
  [ "$(rpm -qp --qf "$q" "$rpm" 2>/dev/null)" = "$(rpm -qp --qf "$q" "$release/rpm/${rpm##*/}" 2>/dev/null)" ] ||
    { echo "the signed ${rpm##*/} is not the release's .rpm with a signature"; return 1; }

  tar -tvzf "$tgz" | tee "$tmp/tgz.txt"
  for f in bin/to10 share/man/man1/to10.1.gz share/doc/to10/copyright share/doc/to10/changelog.gz; do
    grep -q " $top/$f\$" "$tmp/tgz.txt" || { echo "$tgz lacks $top/$f"; return 1; }
    tar -xOzf "$tgz" "$top/$f" | cmp - "$tmp/deb/usr/$f" || { echo "$tgz and $deb differ in $f"; return 1; }
  done
  pacman_released "$preset" "$arch" "$tmp" "$spdx"
}

# pacman as a package's own user runs it, in a root of its own (ROOT.conf
# beside it) and on nothing of the machine's.
pacman_in() { # ROOT ARGS...
  local r=$1
  shift
  mkdir -p "$r/var/lib/pacman" "$r/var/cache/pacman/pkg" "$r/etc/pacman.d/hooks" || return 1
  pacman --config "$r.conf" --root "$r" --dbpath "$r/var/lib/pacman" --cachedir "$r/var/cache/pacman/pkg" \
    --logfile "$r/var/log/pacman.log" --hookdir "$r/etc/pacman.d/hooks" --gpgdir "$r/etc/pacman.d/gnupg" --noconfirm "$@"
}

# The target's pacman package, for what Arch's packaging guidelines ask of
# it, since namcap is in no Debian release: the fields of .PKGINFO, every
# entry owned by root, nothing but the metadata outside /usr and nothing
# under /usr/local, the license file and the man page, and the .deb's very
# executable, static and of the target's machine. pacman reads it (-Qip),
# installs it into an empty root, where -Qkk finds every file as the package
# has it, to10 runs, and removes it.
pacman_released() { # PRESET ARCH TMP SPDX (TMP/deb: the .deb's files)
  local preset=$1 arch=$2 tmp=$3 spdx=$4 name parch pkg
  name=$(pacman_package_of "$arch")
  if [ -z "$name" ]; then
    echo "no Arch Linux port runs on $arch: no pacman package"
    return 0
  fi
  parch=$(pacman_arch_of "$arch") pkg=$release/$name
  [ -f "$pkg" ] || { echo "the release has no $name"; return 1; }
  local list=$tmp/pacman.txt entries
  tar --zstd -tvf "$pkg" | tee "$list"
  tar --zstd -tv --numeric-owner -f "$pkg" | awk '$2 != "0/0" { print "not owned by 0/0:", $0; bad = 1 } END { exit bad }' &&
    awk '$2 != "root/root" { print "not owned by root/root:", $0; bad = 1 } END { exit bad }' "$list" || return 1
  entries=$(tar --zstd -tf "$pkg") || return 1
  grep -vxE '\.PKGINFO|\.MTREE|usr/.*' <<<"$entries" && { echo "entries outside /usr, beside .PKGINFO and .MTREE"; return 1; }
  grep -E '^usr/local(/|$)' <<<"$entries" && { echo "entries under /usr/local"; return 1; }
  # The .deb's files, each where Arch has it, with its mode; no other file.
  local files="-rwxr-xr-x usr/bin/to10 usr/bin/to10
-rw-r--r-- usr/share/man/man1/to10.1.gz usr/share/man/man1/to10.1.gz
-rw-r--r-- usr/share/doc/to10/copyright usr/share/licenses/to10/copyright" mode from to
  [ "$(awk '$1 ~ /^-/ { print $NF }' "$list" | grep -vxE '\.PKGINFO|\.MTREE' | sort)" = "$(awk '{ print $3 }' <<<"$files" | sort)" ] ||
    { echo "the package's files are not the three of the .deb"; return 1; }
  awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print "mode", $0; bad = 1 } END { exit bad }' "$list" || return 1
  mkdir -p "$tmp/pacman" && tar --zstd -xf "$pkg" -C "$tmp/pacman" || return 1
  while read -r mode from to; do
    grep -E "^$mode .* $to\$" "$list" >/dev/null || { echo "$to is not $mode"; return 1; }
    cmp "$tmp/deb/$from" "$tmp/pacman/$to" || { echo "$to is not the .deb's /$from"; return 1; }
  done <<<"$files"
  local row class data machine got
  row=$(platform_row "$arch") && IFS='|' read -r _ _ class data machine <<<"$row" || return 1
  got=$(readelf -h "$tmp/pacman/usr/bin/to10" | sed -n 's/^ *\(Class\|Data\|Machine\|Type\): *//p' | paste -sd'|')
  [ "$got" = "$class|$data|EXEC (Executable file)|$machine" ] || { echo "to10 is $got"; return 1; }
  readelf -lW "$tmp/pacman/usr/bin/to10" | grep -E '^ +(INTERP|DYNAMIC) ' && { echo "to10 is not static"; return 1; }
  echo "usr/bin/to10: the .deb's, static, $class $machine"

  # .PKGINFO: each field once (license may repeat, and does not here).
  local info=$tmp/pacman/.PKGINFO want size
  cat "$info"
  size=$(find "$tmp/pacman/usr" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
  want="pkgname = to10
pkgbase = to10
xdata = pkgtype=pkg
pkgver = $version-1
pkgdesc = $(dpkg-deb -f "$release/to10_${version}_$arch.deb" Description | head -1)
url = 
builddate = $release_time
packager = $(dpkg-deb -f "$release/to10_${version}_$arch.deb" Maintainer)
size = $size
arch = $parch
license = $spdx"
  diff <(printf '%s\n' "$want") <(grep -v '^#' "$info") || { echo ".PKGINFO: above, < expected, > found"; return 1; }

  # pacman's own view: the package, then installed into an empty root.
  local root=$tmp/pacman-root out
  printf '[options]\nArchitecture = %s\n# Signed by SHA256SUMS.asc, not by itself.\nSigLevel = Never\n' "$parch" >"$root.conf" ||
    return 1
  out=$(pacman_in "$root" -Qip "$pkg") || { echo "$out"; return 1; }
  echo "$out"
  grep -xE "Name +: to10" <<<"$out" >/dev/null && grep -xE "Version +: $version-1" <<<"$out" >/dev/null &&
    grep -xE "Architecture +: $parch" <<<"$out" >/dev/null && grep -xF "Licenses        : $spdx" <<<"$out" >/dev/null ||
    { echo "pacman -Qip does not give to10 $version-1, $parch, $spdx"; return 1; }
  pacman_in "$root" -U "$pkg" >"$tmp/pacman-U.log" 2>&1 || { cat "$tmp/pacman-U.log"; return 1; }
  out=$(pacman_in "$root" -Qkk to10 2>&1) || { echo "$out"; return 1; }
  echo "pacman -Qkk: $out"
  grep -x "to10: [0-9]* total files, 0 altered files" <<<"$out" >/dev/null || return 1
  run_target "$preset" "$root/usr/bin/to10" | cmp - tests/expected.txt || return 1
  pacman_in "$root" -R to10 >"$tmp/pacman-R.log" 2>&1 && [ ! -e "$root/usr/bin/to10" ] ||
    { cat "$tmp/pacman-R.log"; echo "pacman -R left /usr/bin/to10"; return 1; }
  echo "pacman: installed into an empty root, checked, ran and removed"
}

# release/libexec/pacman.py packs any tree as it packs to10's: a package of
# arch any with an install script, the same bytes from files made under
# another umask, in another folder, which pacman reads; and it refuses, with
# its reason and writing nothing, what makepkg would refuse.
pacman_tree_cases=(
  "a version with a hyphen :: --version 2-1 :: --version '2-1' is not a pkgver makepkg takes"
  "a name that starts with a dot :: --name .example :: --name '.example' is not a pkgname makepkg takes"
  "a tree that holds a .PKGINFO :: --tree-has .PKGINFO :: holds .PKGINFO: the package's own files are made here"
)
pacman_tree() {
  local d=$work/pacman-tree
  rm -rf "$d" && mkdir -p "$d/tree/usr/share/doc/example" "$d/a" "$d/b" && echo "an example" >"$d/tree/usr/share/doc/example/README" &&
    printf 'post_install() {\n  echo installed\n}\n' >"$d/install" &&
    (umask 077 && mkdir -p "$d/other/tree/usr/share/doc/example" && cp "$d/tree/usr/share/doc/example/README" "$d/other/tree/usr/share/doc/example/") ||
    return 1
  local fields=(--name example --version 2 --release 1 --arch any --description "An example" --license MIT
    --packager "CI <ci@to10.invalid>" --time "$release_time" --install "$d/install")
  release/libexec/pacman.py tree "$d/tree" "${fields[@]}" --out "$d/a" &&
    (cd "$d/other" && umask 077 && "$OLDPWD/release/libexec/pacman.py" tree tree "${fields[@]}" --out "$d/b") || return 1
  cmp "$d/a/example-2-1-any.pkg.tar.zst" "$d/b/example-2-1-any.pkg.tar.zst" &&
    echo "the same bytes from files made under umask 077 in another folder" || return 1
  local out root=$d/root
  printf '[options]\nSigLevel = Never\n' >"$root.conf" && out=$(pacman_in "$root" -Qip "$d/a/example-2-1-any.pkg.tar.zst") ||
    { echo "$out"; return 1; }
  grep -xE 'Architecture +: any' <<<"$out" && grep -xE 'Install Script +: Yes' <<<"$out" || { echo "$out"; return 1; }
  local line name case rc=0 args message before status
  for line in "${pacman_tree_cases[@]}"; do
    name=${line%% :: *} args=${line#* :: } message=${args#* :: } args=${args%% :: *}
    case=$d/${name// /-}
    mkdir -p "$case/out" && cp -a "$d/tree" "$case/tree" || return 1
    local extra=()
    if [[ $args == --tree-has\ * ]]; then
      touch "$case/tree/${args#--tree-has }"
    else
      read -r -a extra <<<"$args"
    fi
    before=$(snapshot "$case/out")
    release/libexec/pacman.py tree "$case/tree" "${fields[@]}" "${extra[@]}" --out "$case/out" >"$case/log" 2>&1
    status=$?
    refusal_held "$name" $status "$message" "$case/log" "$before" "$case/out" || rc=1
  done
  return $rc
}

# --- The SBOM: valid, whole, and in agreement with the packages.
sbom=$release/to10-$version.spdx.json
# Broken documents: what is broken :: the jq edit that breaks it :: what
# the check says of it.
broken_documents=(
  "a package without a name :: del(.packages[1].name) :: 'name' is a required property"
  "an unknown relationship type :: .relationships[0].relationshipType = \"LINKS_TO\" :: 'LINKS_TO' is not one of"
  "a relationship to nothing :: .relationships[1].relatedSpdxElement = \"SPDXRef-Nothing\" :: names SPDXRef-Nothing, which is not defined"
  "a license in DEP-5 spelling :: .packages[1].licenseConcluded = \"MIT AND BSD-2-clause\" :: is spelled 'MIT AND BSD-2-Clause' in SPDX"
  "an unknown license :: .packages[1].licenseConcluded = \"Nonsense-1.0\" :: Unknown license key(s): Nonsense-1.0"
  "a checksum that is not SHA256SUMS' :: (.packages[] | select(.packageFileName // \"\" | endswith(\".deb\")) | .checksums[1].checksumValue) |= \"0\" * 64 :: the document's SHA-256 is not SHA256SUMS'"
  "an identifier defined twice :: .files[1].SPDXID = .files[0].SPDXID :: is defined more than once"
)
sbom_check() { /usr/bin/python3 release/sbom.py check "$1" --schema release/spdx-schema-2.3.json "${@:2}"; }

release_sbom() {
  sbom_check "$sbom" --sha256sums "$release/SHA256SUMS" || return 1
  local rc=0 target preset arch rpm_arch row musl_spdx rpm_spdx os_id os_version musl_root armhf_musl=""
  # The archive's images, as skopeo reads its index (.ci/lib/image.bash).
  local index archive=to10-$version.oci.tar
  index=$(native skopeo inspect --raw "oci-archive:$release/$archive") || return 1
  got=$(jq -r --arg f "$archive" '.packages[] | select(.packageFileName == $f) | .externalRefs[0].referenceLocator' "$sbom")
  echo "$archive: $got"
  [ "$got" = "pkg:oci/to10@sha256%3A$(printf '%s' "$index" | sha256sum | cut -d' ' -f1)?tag=$version" ] ||
    { echo "not the digest of the archive's index"; rc=1; }
  echo "arch      musl in the SBOM: name|versionInfo|licenseConcluded|purl"
  for target in native "${targets[@]}"; do
    read -r preset arch _ _ rpm_arch <<<"$target"
    [ "$target" = native ] && arch=$(dpkg --print-architecture) rpm_arch=$(uname -m)
    row=$(notice_row "$arch") && IFS='|' read -r _ _ _ rpm_spdx musl_spdx <<<"$row" || return 1
    # The musl of the build root the release built this architecture in.
    musl_root=$(root_of_target "$(release_of_target "$preset")" "$arch") || return 1
    os_id=$(. "$musl_root/etc/os-release" && echo "$ID")
    os_version=$(. "$musl_root/etc/os-release" && echo "$VERSION_ID")
    local musl_version deb=to10_${version}_$arch.deb rpm=to10-$version-1.$rpm_arch.rpm got
    musl_version=$(dpkg-query --admindir="$musl_root/var/lib/dpkg" -W -f='${source:Version}' "musl-dev:$arch")
    [ "$arch" != armhf ] || armhf_musl="musl $musl_version $musl_spdx pkg:deb/$os_id/musl-dev@$musl_version?arch=armhf&distro=$os_id-$os_version"
    # musl of this architecture, as the document gives it.
    got=$(jq -r --arg a "$arch" '.packages[] | select(.SPDXID == "SPDXRef-Package-musl-" + $a) |
      [.name, .versionInfo, .licenseConcluded, .externalRefs[0].referenceLocator] | join("|")' "$sbom")
    printf '%-9s %s\n' "$arch" "$got"
    [ "$got" = "musl|$musl_version|$musl_spdx|pkg:deb/$os_id/musl-dev@$musl_version?arch=$arch&distro=$os_id-$os_version" ] ||
      { echo "expected musl|$musl_version|$musl_spdx|pkg:deb/$os_id/musl-dev@$musl_version?arch=$arch&distro=$os_id-$os_version"; rc=1; }
    # Each package's executable links musl of its own architecture.
    local f pkg
    pkg=$(pacman_package_of "$arch")
    for f in "$deb" "$rpm" "to10-$version-Linux-$arch.tar.gz" ${pkg:+"$pkg"}; do
      got=$(jq -r --arg f "$f" '(.packages[] | select(.packageFileName == $f) | .SPDXID) as $p |
        [.relationships[] | select(.spdxElementId == $p and .relationshipType == "CONTAINS") | .relatedSpdxElement] as $files |
        [.relationships[] | select(.relationshipType == "STATIC_LINK" and (.spdxElementId | IN($files[]))) | .relatedSpdxElement] | join(" ")' "$sbom")
      [ "$got" = "SPDXRef-Package-musl-$arch" ] || { echo "$f: its executable links '$got'"; rc=1; }
    done
    # The archive CONTAINS one image GENERATED_FROM this .deb; it CONTAINS
    # an executable with the .deb's executable's SHA-256, which links the
    # same musl; its purl gives the image's digest in the index.
    local platform os arch_name variant digest
    platform=$(platform_row "$arch" | cut -d'|' -f2)
    IFS=/ read -r os arch_name variant <<<"$platform"
    digest=$(jq -r --arg p "$platform" '.manifests[] | select(.platform | [.os, .architecture, .variant // empty] |
      join("/") == $p) | .digest' <<<"$index")
    got=$(jq -r --arg i "$archive" --arg d "$deb" '
      def contained($p): [.relationships[] | select(.spdxElementId == $p and .relationshipType == "CONTAINS") | .relatedSpdxElement];
      def executable($p): contained($p) as $f | [.files[] | select((.SPDXID | IN($f[])) and (.fileName | endswith("/bin/to10")))][0];
      def sha256: .checksums[] | select(.algorithm == "SHA256") | .checksumValue;
      (.packages[] | select(.packageFileName == $i) | .SPDXID) as $archive |
      (.packages[] | select(.packageFileName == $d) | .SPDXID) as $deb |
      contained($archive) as $images |
      [.relationships[] | select(.relationshipType == "GENERATED_FROM" and .relatedSpdxElement == $deb and
        (.spdxElementId | IN($images[]))) | .spdxElementId] as $image |
      executable($image[0]) as $e |
      [($image | length), ([.relationships[] | select(.relationshipType == "STATIC_LINK" and .spdxElementId == $e.SPDXID) |
        .relatedSpdxElement] | join(" ")), ($e | sha256) == (executable($deb) | sha256),
        (.packages[] | select(.SPDXID == $image[0]) | .externalRefs[0].referenceLocator)] | map(tostring) | join("|")' "$sbom")
    want="1|SPDXRef-Package-musl-$arch|true|pkg:oci/to10@sha256%3A${digest#sha256:}?arch=$arch_name${variant:+&variant=$variant}&tag=$version"
    [ "$got" = "$want" ] || { echo "$arch: its image in the SBOM: $got"; echo "expected: $want"; rc=1; }
    # Four places say what each package holds, and they agree: the SBOM's
    # licenseDeclared and the RPM's License tag are this table row's SPDX
    # form, whose DEP-5 form released() finds in the copyright file; and the
    # musl version of Static-Built-Using, bundled(musl) and the SBOM.
    local declared license sbu bundled
    declared=$(jq -r --arg f "$deb" '.packages[] | select(.packageFileName == $f) | .licenseDeclared' "$sbom")
    license=$(rpm -qp --qf '%{LICENSE}' "$release/$rpm" 2>/dev/null)
    sbu=$(dpkg-deb -f "$release/$deb" Static-Built-Using | sed 's/^musl (= \(.*\))$/\1/')
    bundled=$(rpm -qp --provides "$release/$rpm" 2>/dev/null | sed -n 's/^bundled(musl) = //p')
    [ "$declared" = "$rpm_spdx" ] && [ "$license" = "$rpm_spdx" ] &&
      [ "$sbu" = "$musl_version" ] && [ "$bundled" = "$musl_version" ] ||
      { echo "$arch: SBOM $declared, RPM $license, expected $rpm_spdx; musl $sbu / $bundled / $musl_version"; rc=1; }
  done
  [ $rc -eq 0 ] || return 1
  # Broken documents fail the check, each for its own reason.
  local broken=$work/broken.spdx.json line name edit message
  for line in "${broken_documents[@]}"; do
    name=${line%% :: *} edit=${line#* :: } message=${edit#* :: } edit=${edit%% :: *}
    jq "$edit" "$sbom" >"$broken" || return 1
    if sbom_check "$broken" --sha256sums "$release/SHA256SUMS" >"$work/broken.log" 2>&1; then
      echo "a document with $name passed"
      rc=1
    elif ! grep -F -- "$message" "$work/broken.log" >/dev/null; then
      echo "a document with $name failed, but not with: $message"
      cat "$work/broken.log"
      rc=1
    else
      printf '%-40s refused: %s\n' "$name" "$(grep -F -- "$message" "$work/broken.log" | head -1 | sed 's/^ *//')"
    fi
  done
  # The maintainer's guide reads the musl of one package with jq: its
  # command, as written there, gives the armhf .deb's.
  local command
  command=$(sed -n 's/^    \(jq .*to10_1.0.0_armhf.deb.*\)$/\1/p' MAINTAINING.md)
  [ -n "$command" ] || { echo "MAINTAINING.md shows no jq command for to10_1.0.0_armhf.deb"; return 1; }
  got=$(cd "$release" && eval "$command") || return 1
  echo "$command: $got"
  grep -xF "$armhf_musl" <<<"$got" >/dev/null ||
    { echo "not the armhf musl"; rc=1; }
  return $rc
}

# --- Built again by anyone, from the published folder alone, as the README
# says: the rebuild command of the release's own tarball, from its release/,
# or from packaging/ where tar finds no release/ (a release made before the
# release tools had a folder of their own), run outside any checkout on a
# copy of the release. rebuilt CASE RELEASE STATUS [ARGS...] runs it with
# ARGS and checks its exit status; its output is in $work/rebuilt/CASE/log.
rebuilt() {
  local case=$work/rebuilt/$1 from=$2 want=$3 folder untar run command=""
  shift 3
  rm -rf "$case" && mkdir -p "$case" && cp -a "$from" "$case/release" || return 1
  for folder in release packaging; do
    untar="tar -xzf release/to10-1.0.0.tar.gz to10-1.0.0/$folder"
    run="sudo to10-1.0.0/$folder/rebuild --key ./to10-archive-keyring.gpg release/"
    grep -F -- "    $untar" README.md >/dev/null && grep -xF -- "    $run" README.md >/dev/null ||
      { echo "README.md does not show: $untar; $run"; return 1; }
    if (cd "$case" && ${untar//1.0.0/$version}) 2>>"$case/tar.log"; then
      command=to10-$version/$folder/rebuild
      break
    fi
  done
  [ -n "$command" ] || { cat "$case/tar.log"; return 1; }
  echo "the release's own rebuild command: $command"
  (cd "$case" && "./$command" "$@" release/) </dev/null >"$case/log" 2>&1
  local status=$?
  [ $status -eq "$want" ] || { cat "$case/log"; echo "rebuild: exit $status, expected $want"; return 1; }
}
# Rewrites a copy's SHA256SUMS for the files it lists, as they are now.
resum() { (cd "$1" && awk '{ print $2 }' SHA256SUMS | xargs sha256sum -- >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS); }

release_rebuilt() {
  gpg --batch --export "$key" >"$work/trusted.gpg" &&
    rebuilt same "$release" 0 --key "$work/trusted.gpg" --clone "$PWD" || return 1
  local log=$work/rebuilt/same/log f rc=0
  grep -E '^rebuild: (SHA256SUMS is signed|.*tar\.gz is the archive of)' "$log"
  while read -r _ f; do
    grep -xF "MATCH  $f" "$log" >/dev/null || { echo "no MATCH for $f"; rc=1; }
  done <"$release/SHA256SUMS"
  grep -c '^MATCH ' "$log" | sed 's/$/ files: MATCH/'
  return $rc
}

# A release made before the release tools had a folder of their own, by the
# commit before the one that moved them there: its own rebuild command, in
# packaging/, builds it again, every file the same.
release_before_the_move() {
  local moved clone=$work/before-the-move dir=$work/release-before-the-move
  moved=$(git rev-list -1 HEAD -- packaging/release) && [ -n "$moved" ] ||
    { echo "no commit of this branch moved packaging/release"; return 1; }
  rm -rf "$clone" "$dir" && git clone -q . "$clone" && git -C "$clone" checkout -q "$moved^" || return 1
  echo "released from $(git -C "$clone" log -1 --format='%h %s')"
  # Its roots are given the packages today's hold, so that it and its
  # rebuild take the roots CI has made already (two roots less to make from
  # nothing): what this shows is that the old tools rebuild it, not their
  # roots.
  local today old_line
  today=$(grep -m1 '^    root_packages_of\[\$r\]="' release/build) &&
    old_line=$(grep -m1 '^    root_packages_of\[\$r\]="' "$clone/packaging/release") ||
    { echo "no root_packages_of line in release/build and that commit's packaging/release"; return 1; }
  if [ "$today" != "$old_line" ]; then
    /usr/bin/python3 -c 'import sys; p, old, new = sys.argv[1:]; s = open(p).read(); assert s.count(old) == 1; open(p, "w").write(s.replace(old, new))' \
      "$clone/packaging/release" "$old_line" "$today" &&
      git -C "$clone" -c user.name=CI -c user.email=ci@to10.invalid commit -qam "the build roots' packages of today" ||
      return 1
    echo "its roots' packages as today's: ${today#*=}"
  fi
  (cd "$clone" && packaging/release --targets native --sign "$key" "$dir") >"$work/before-the-move.log" 2>&1 ||
    { cat "$work/before-the-move.log"; return 1; }
  gpg --batch --export "$key" >"$work/trusted.gpg" && rebuilt before-the-move "$dir" 0 --key "$work/trusted.gpg" || return 1
  local log=$work/rebuilt/before-the-move/log
  grep '^rebuild: every file' "$log" && grep -c '^MATCH ' "$log" | sed 's/$/ files: MATCH/'
}

# The packages of another program, with the release's tarball and buildinfo
# and a SHA256SUMS rewritten to match: every package differs, and is named.
change_program() { sed -i 's|printf("to-%d %d\\n", 10, i);|printf("to-10 %d\\n", i);|' src/to10.cpp && grep -q 'to-10 %d' src/to10.cpp; }
rebuild_of_another_program() {
  local other=$work/other-program
  variant changed-program change_program &&
    (cd "$work/variants/changed-program" && release/build "$other") >"$work/other-program.log" 2>&1 ||
    { cat "$work/other-program.log"; return 1; }
  cp "$release/to10-$version.tar.gz" "$release/to10-$version.buildinfo" "$other/" && resum "$other" &&
    rebuilt other-program "$other" 1 --clone "$PWD" || return 1
  local log=$work/rebuilt/other-program/log rc=0 f
  for f in "to10_${version}_amd64.deb" "to10-$version-1.x86_64.rpm" "to10-$version-Linux-amd64.tar.gz" \
    "to10-$version-1-x86_64.pkg.tar.zst" "to10-$version.spdx.json"; do
    grep -xF "DIFF   $f" "$log" || rc=1
  done
  for f in "to10-$version.tar.gz" "to10-$version.buildinfo"; do
    grep -xF "MATCH  $f" "$log" || rc=1
  done
  [ $rc -eq 0 ] || cat "$log"
  return $rc
}

# A buildinfo that records a version the mirror does not have: no verdict,
# and the package named with both versions.
rebuild_of_a_lost_version() {
  local lost=$work/lost-version
  rm -rf "$lost" && cp -a "$release" "$lost" &&
    sed -i '0,/^ cmake:amd64 (= [^)]*)/s// cmake:amd64 (= 0.0.1-1)/' "$lost/to10-$version.buildinfo" &&
    grep -F ' cmake:amd64 (= 0.0.1-1)' "$lost/to10-$version.buildinfo" >/dev/null && resum "$lost" &&
    rebuilt lost-version "$lost" 2 || return 1
  local log=$work/rebuilt/lost-version/log
  grep -E '^  cmake:amd64: recorded 0\.0\.1-1, the mirror has [0-9]' "$log" && grep 'no verdict' "$log" &&
    ! grep -E '^(MATCH|DIFF) ' "$log" || { cat "$log"; return 1; }
}

# The same commit released from inside a Debian 13 system, with the
# release's tools from Debian 13, gives the same SHA256SUMS. The system
# shares this machine's cache of build roots: they are what the bytes
# depend on, and the release brings them up to date either way.
debian13=$work/debian13
# COMMAND in the Debian 13 system, in a mount namespace of its own, where its
# / is a mount point, as a machine's is, so that the release can make its
# own mounts private there.
in_debian13() {
  unshare --mount --propagation private --fork -- /bin/bash -c '
    sys=$1
    shift
    mount --rbind "$sys" "$sys" && mount --rbind /dev "$sys/dev" && mount -t proc proc "$sys/proc" &&
      mount --bind /var/cache/to10/roots "$sys/var/cache/to10/roots" || exit 1
    exec chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"
  ' in_debian13 "$debian13" "$@"
}
debian13_system() {
  local sys=$debian13 mirror
  mirror=$(host_mirror) || return 1
  # mmdebstrap, whose apt resolves what debootstrap cannot: lintian needs a
  # virtual package (perl-openssl-abi-3). The system keeps its package lists,
  # as a machine does, for the release's mirror.
  unshare --mount --propagation private -- mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists \
    --include=git,mount,mmdebstrap,cmake,dpkg-dev,rpm,zstd,python3-debian,python3-jsonschema,python3-license-expression,lintian \
    trixie "$sys" "deb $mirror trixie main" >"$work/debian13.log" 2>&1 || { tail -20 "$work/debian13.log"; return 1; }
  mkdir -p "$sys/var/cache/to10/roots" /var/cache/to10/roots && grep '^PRETTY_NAME=' "$sys/etc/os-release"
}
release_from_debian13() {
  local sys=$debian13
  git clone -q . "$sys/src" || return 1
  in_debian13 /bin/bash -c "cd /src && release/build /release" >>"$work/debian13.log" 2>&1 ||
    { tail -40 "$work/debian13.log"; return 1; }
  grep '^PRETTY_NAME=' "$sys/etc/os-release"
  diff "$release/SHA256SUMS" "$sys/release/SHA256SUMS" && echo "SHA256SUMS: identical to this machine's release"
}
