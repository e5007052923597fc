# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of release/publish (the functions of
# .ci/checks/): 1.0.0, 1.0.1 and 1.0.2 published into one repository
# by the clock, again and elsewhere at the time of its indexes (no byte
# changes, the same bytes); its refusals as a table, each leaving the
# repository as it was. What needs apt and dnf (a client holding an earlier
# InRelease, a publication and a renewal killed at each step) is run once
# .ci/lib/repositories.bash has made their roots.

release_101=$work/release-1.0.1
release_102=$work/release-1.0.2
repo=$work/repo         # 1.0.0, 1.0.1 and 1.0.2 published
repo_101=$work/repo-101 # 1.0.0 and 1.0.1

# Every name under a folder, with its type, mode and link target, and every
# file's SHA-256: equal prints, equal bytes.
snapshot() {
  (cd "$1" && find . -printf '%y %m %p %l\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) |
    sha256sum | cut -d' ' -f1
}

# By the clock: each publication's indexes dated then, valid for 7 days.
published_now() { # RELEASE REPO
  local start
  start=$(date +%s)
  release/publish "$1" "$2" && indexes_dated "$2" 7 && [ "$(indexes_date "$2")" -ge "$start" ] &&
    [ "$(indexes_date "$2")" -le "$(date +%s)" ] || { echo "$2's indexes are not dated at its publication"; return 1; }
}
publish_three() {
  rm -rf "$repo" "$repo_101"
  published_now "$release" "$repo" && published_now "$release_101" "$repo" &&
    cp -a "$repo" "$repo_101" && published_now "$release_102" "$repo" || return 1
  local p
  p=$repo/apt/dists/stable/main/binary-$(dpkg --print-architecture)/Packages
  [ "$(awk '/^Package: / { name = $2 } /^Version: / && name == "to10" { print $2 }' "$p" | tr '\n' ' ')" = "1.0.0 1.0.1 1.0.2 " ] ||
    { echo "$p does not list 1.0.0, 1.0.1 and 1.0.2:"; cat "$p"; return 1; }
  grep '^Acquire-By-Hash: yes$' "$repo/apt/dists/stable/Release" || return 1
  local v
  for v in 1.0.0 1.0.1 1.0.2; do
    (cd "$repo/releases/$v" && sha256sum -c --quiet SHA256SUMS) || return 1
  done
  ls "$repo" "$repo/releases"
}

# The keyring packages REPO serves (apt's, RPM's and pacman's): those of
# its newest keyring, which its keyring link names, described by its SBOM
# and listed in its SHA256SUMS, signed by REPO's key.
repo_keyring_packages() {
  local k=$repo/keyring
  [ "$(readlink "$k")" = keyrings/1 ] || { echo "REPO's keyring is $(readlink "$k"), not keyrings/1"; return 1; }
  (cd "$k" && sha256sum -c --quiet SHA256SUMS) && gpgv --keyring "$repo/to10-archive-keyring.gpg" "$k/SHA256SUMS.asc" "$k/SHA256SUMS" &&
    sbom_check "$k/to10-archive-keyring-1.spdx.json" --sha256sums "$k/SHA256SUMS" &&
    keyring_packages_checked "$k/to10-archive-keyring_1_all.deb" "$k/to10-release-1-1.noarch.rpm" "$repo" &&
    pacman_keyring_checked "$k/to10-keyring-1-1-any.pkg.tar.zst" "$repo" || return 1
  # In REPO's repositories, the .rpm signed by REPO's key.
  rpmkeys --root "$work/keyring-rpmdb" --import "$repo/to10-archive-keyring.asc" &&
    rpmkeys --root "$work/keyring-rpmdb" --checksig "$repo/rpm/to10-release-1-1.noarch.rpm" | grep ': digests signatures OK$' &&
    grep -x 'Package: to10-archive-keyring' "$repo/apt/dists/stable/main/binary-$(dpkg --print-architecture)/Packages"
}

# Publishing a release again at the time of REPO's indexes changes no byte;
# the same releases in the same order, at that time, give the same bytes in
# another folder, under another umask.
publish_again_elsewhere() {
  local before elsewhere=$work/elsewhere/a/repo r t
  before=$(snapshot "$repo") t=$(indexes_date "$repo")
  for r in "$release" "$release_101" "$release_102"; do
    SOURCE_DATE_EPOCH=$t release/publish "$r" "$repo" | grep ', with the same bytes; its indexes renewed (0 files written or replaced): ' ||
      return 1
  done
  [ "$(snapshot "$repo")" = "$before" ] || { echo "publishing again changed the repository"; return 1; }
  echo "published again: no byte changed"
  local publish=$PWD/release/publish
  (umask 077 && cd "$work" && for r in "$release" "$release_101" "$release_102"; do
    SOURCE_DATE_EPOCH=$t "$publish" "$r" "elsewhere/a/repo" >/dev/null || exit 1
  done) || return 1
  diff -r "$repo" "$elsewhere" && [ "$(snapshot "$elsewhere")" = "$before" ] &&
    echo "published elsewhere: the same $(find "$elsewhere" -type f | wc -l) files, modes and links"
}

# --- What publishing refuses. Each case makes a release (or a REPO) to try
# in $work/refused, runs release/publish and asserts its exit status, the
# message, and that REPO did not change.
refused=$work/refused
refused_release() { rm -rf "$refused" && cp -a "$release_102" "$refused"; }
# Signed by another key, its keyring still REPO's key (a release that
# brings another key is refused for that: .ci/lib/keys.bash).
other_key_release() {
  refused_release &&
    GNUPGHOME=$other_home gpg --batch --yes --quiet --faked-system-time "$release_time!" --local-user "$other_key" \
      --armor --detach-sign --output "$refused/SHA256SUMS.asc" "$refused/SHA256SUMS" 2>/dev/null
}
unsigned_release() { refused_release && rm "$refused/SHA256SUMS.asc"; }
# REPO's key with its public part alone in the maintainer's keyring: it is
# publish's own key check that refuses, and says so in publish's name.
public_home=$work/gnupg-public
gpg_homes+=("$public_home")
public_part_only() {
  refused_release && rm -rf "$public_home" && mkdir -m 700 "$public_home" &&
    gpg --batch --export "$key" | GNUPGHOME=$public_home gpg --batch --quiet --import 2>/dev/null &&
    refused_home=$public_home
}
unmatched_release() {
  refused_release && printf '\x55' | dd of="$refused/to10_1.0.2_$(dpkg --print-architecture).deb" bs=1 seek=100 \
    conv=notrunc status=none
}
other_url_release() { refused_release && sed -i 's|^URIs: .*|URIs: https://elsewhere.invalid/apt|' "$refused/to10.sources"; }
# Another 1.0.1, signed with the same key: another changelog time makes
# other bytes.
republished_release() { rm -rf "$refused" && later_release 1.0.1 3 "$refused" >/dev/null; }
# REPO locked, as a publication that is running holds it: one process, so
# that stopping it frees the lock.
locker=""
repo_locked() {
  refused_release || return 1
  /usr/bin/python3 -c 'import fcntl, os, sys, time
fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)
time.sleep(120)' "$repo" &
  locker=$!
  local tries
  for tries in $(seq 50); do
    flock -n "$repo" true || return 0
    sleep 0.1
  done
  return 1
}
unlock() { [ -z "$locker" ] || { kill "$locker" && wait "$locker"; } 2>/dev/null; locker=""; }
# The cases: what is tried :: the change (which may set refused_home, the
# GNUPGHOME publish runs with) :: REPO (repo: 1.0.0 to 1.0.2, repo-101:
# 1.0.0 and 1.0.1, other: not a to10 repository) :: what publish says, in
# which @KEY@ is the release key and @HOME@ refused_home.
publish_refusals_table=(
  "a release signed by another key :: other_key_release :: repo :: is not a signature of its SHA256SUMS by REPO's key"
  "an unsigned release :: unsigned_release :: repo :: an unsigned release cannot be published"
  "files that do not match SHA256SUMS :: unmatched_release :: repo :: files do not match its SHA256SUMS: to10_1.0.2_"
  "a version published with other bytes :: republished_release :: repo :: to10 1.0.1 is published already, with other bytes: "
  "a release made for another URL :: other_url_release :: repo-101 :: other bytes than this publication gives under: to10.sources"
  "a REPO that is not a to10 repository :: refused_release :: other :: is not a to10 repository"
  "a REPO another publication holds :: repo_locked :: repo :: is taken by another publication, or by a copy to mirrors (release/mirror), that is running now"
  "a release signed by a key whose secret part is missing :: public_part_only :: repo :: publish: the key '@KEY@' cannot sign: @HOME@ has its public part only, no secret key"
)

# refusal_held NAME STATUS MESSAGE LOG BEFORE FOLDER...: a refusal held: the
# command failed, said MESSAGE, and left the folders as snapshots gave them.
snapshots() {
  local f
  for f in "$@"; do snapshot "$f"; done
}
refusal_held() {
  local name=$1 status=$2 message=$3 log=$4 before=$5
  shift 5
  if [ "$status" -eq 0 ] || ! grep -F -- "$message" "$log" >/dev/null; then
    echo "$name: exited $status, and was to say: $message"
    cat "$log"
    return 1
  fi
  [ "$(snapshots "$@")" = "$before" ] || { echo "$name: refused, but changed $*"; return 1; }
  printf '%-42s refused: %s\n' "$name" "$(grep -F -- "$message" "$log" | head -1 | sed "s|$work/||g" | cut -c1-150)"
}

publish_refusals() {
  local rc=0 line name make target message folder before log=$work/publish.log refused_home
  mkdir -p "$work/not-a-repo/pool" && echo "some other repository" >"$work/not-a-repo/README" || return 1
  for line in "${publish_refusals_table[@]}"; do
    name=${line%% :: *} make=${line#* :: } target=${make#* :: } message=${target#* :: }
    make=${make%% :: *} target=${target%% :: *}
    refused_home=$GNUPGHOME
    $make || { echo "$name: could not make the case"; return 1; }
    message=${message//@KEY@/$key} && message=${message//@HOME@/$refused_home}
    case $target in repo) folder=$repo ;; repo-101) folder=$repo_101 ;; *) folder=$work/not-a-repo ;; esac
    before=$(snapshot "$folder")
    GNUPGHOME=$refused_home release/publish "$refused" "$folder" >"$log" 2>&1
    local status=$?
    unlock
    refusal_held "$name" $status "$message" "$log" "$before" "$folder" || rc=1
  done
  return $rc
}

# --- A client that read the InRelease of 1.0.1's publication just before
# 1.0.2's was published still gets the indexes it names: under their
# by-hash names. Without them, the same fails: what this shows is by-hash.
held_inrelease() { # WITH_BY_HASH
  publish "$repo" &&
    cp "$repo_101/apt/dists/stable/InRelease" "$hosted/apt/dists/stable/InRelease" || return 1
  [ "$1" = yes ] || find "$hosted/apt/dists" -name by-hash -prune -exec rm -rf {} +
}
apt_by_hash() { # CODENAME
  use_root "$1"
  rm -rf "$apt_root/var/lib/apt/lists/"*
  held_inrelease no && apt_in_root update >"$work/apt.log" 2>&1 &&
    { echo "apt-get update of mismatched indexes without by-hash worked"; return 1; }
  echo "without by-hash: $(grep -E 'Hash Sum mismatch|unexpected size' "$work/apt.log" | head -1)"
  rm -rf "$apt_root/var/lib/apt/lists/"*
  held_inrelease yes && apt_in_root update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; return 1; }
  local candidate
  candidate=$(in_root apt-cache policy to10 | sed -n 's/^ *Candidate: //p')
  [ "$candidate" = 1.0.1 ] || { echo "apt-cache policy gives $candidate, not the 1.0.1 of the InRelease held"; return 1; }
  echo "with by-hash: apt-get update worked; candidate $candidate, from the indexes that InRelease names"
  rm -rf "$apt_root/var/lib/apt/lists/"*
}

# --- A publication killed (SIGKILL, the whole process group) once K of its
# renames into REPO are done, and before the next: 1.0.2's onto 1.0.0 and
# 1.0.1, at the time of REPO's indexes, and a renewal of REPO, by the
# clock. Every change a publication makes into REPO is a rename by an mv of
# its own, so it runs with CI's mv bound over /usr/bin/mv, in a mount
# namespace of its own: the rename, and when it is into REPO (but its own
# folder there), counted, and held at the Kth until the kill. After each
# kill, a new apt, dnf and pacman client reads the repository, and a second
# run completes it to the very bytes of an uninterrupted one.
held_mv=$work/held-mv
held_mv_make() {
  [ -x "$held_mv/mv" ] && return 0
  mkdir -p "$held_mv" && cp /usr/bin/mv "$held_mv/mv.real" && cat >"$held_mv/mv" <<'EOF' && chmod 755 "$held_mv/mv"
#!/bin/bash
"$HELD_MV_REAL" "$@" || exit
case ${!#} in
"$HELD_REPO"/.to10-publish | "$HELD_REPO"/.to10-publish/*) exit 0 ;;
"$HELD_REPO"/*) echo "${!#}" >>"$HELD_COUNT" ;;
*) exit 0 ;;
esac
[ "$(wc -l <"$HELD_COUNT")" -lt "$HELD_AT" ] || exec sleep infinity
EOF
}
renames_into_repo() { wc -l <"$work/held-renames"; }
killed_publication() { # K FROM ARGS...: publish ARGS... into what the server shows, a copy of FROM
  local k=$1 from=$2 pid deadline
  shift 2
  : >"$work/held-renames" && publish "$from" && held_mv_make || return 1
  # gpg's agent, started now, would be killed with the publication.
  gpg-connect-agent /bye >/dev/null 2>&1 || return 1
  HELD_MV_REAL=$held_mv/mv.real HELD_REPO=$hosted HELD_COUNT=$work/held-renames HELD_AT=$k \
    setsid unshare --mount --propagation private -- bash -c 'mount --bind "$0" /usr/bin/mv && exec "$@"' "$held_mv/mv" \
    release/publish "$@" "$hosted" >"$work/killed.log" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 300))
  while kill -0 "$pid" 2>/dev/null && [ "$(renames_into_repo)" -lt "$k" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.02
  done
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
# killed_at_each WHAT WHOLE FROM ARGS...: killed after each rename but the
# last of an uninterrupted run, which must give WHOLE (a snapshot).
killed_at_each() {
  local what=$1 whole=$2 from=$3 total k rc=0
  shift 3
  killed_publication 1000 "$from" "$@"
  total=$(renames_into_repo)
  [ "$(snapshot "$hosted")" = "$whole" ] && [ "$total" -gt 0 ] ||
    { echo "$what: the uninterrupted run did not give the repository ($total renames)"; cat "$work/killed.log"; return 1; }
  echo "$what: an uninterrupted run renames $total times into REPO"
  for k in $(seq 1 $((total - 1))); do
    killed_publication "$k" "$from" "$@"
    local status=$? count
    count=$(renames_into_repo)
    if [ $status -ne 137 ] || [ "$count" -ne "$k" ]; then
      echo "$what, killed after $k renames: exited $status after $count renames"
      rc=1
      continue
    fi
    rm -rf "$apt_root/var/lib/apt/lists/"*
    if ! apt_in_root update >"$work/apt.log" 2>&1; then
      echo "$what, killed after $k renames: apt-get update failed"
      cat "$work/apt.log"
      rc=1
    elif ! { dnf_reset && dnf_in_root makecache >"$work/dnf.log" 2>&1; }; then
      echo "$what, killed after $k renames: dnf makecache failed"
      cat "$work/dnf.log"
      rc=1
    elif ! pacman_reads >"$work/pacman.log" 2>&1; then
      echo "$what, killed after $k renames: pacman -Sy failed"
      cat "$work/pacman.log"
      rc=1
    elif ! release/publish "$@" "$hosted" >"$work/again.log" 2>&1 || [ "$(snapshot "$hosted")" != "$whole" ]; then
      echo "$what, killed after $k renames: a second run did not complete it"
      cat "$work/again.log"
      rc=1
    else
      echo "$what, killed after $k of $total renames: apt-get update, dnf makecache and pacman -Sy worked; run again, the repository is whole"
    fi
  done
  return $rc
}
publish_killed() {
  dnf_key_in_place || return 1
  use_root bookworm
  local rc=0 renewed=$work/repo-renewed now
  SOURCE_DATE_EPOCH=$(indexes_date "$repo") killed_at_each "1.0.2's publication" "$(snapshot "$repo")" "$repo_101" \
    "$release_102" || rc=1
  # A renewal, dated now, the same for each run.
  now=$(date +%s)
  rm -rf "$renewed" && cp -a "$repo" "$renewed" && SOURCE_DATE_EPOCH=$now release/publish --renew "$renewed" >/dev/null &&
    SOURCE_DATE_EPOCH=$now killed_at_each "a renewal" "$(snapshot "$renewed")" "$repo" --renew || rc=1
  dnf_stop_agents
  rm -rf "$apt_root/var/lib/apt/lists/"*
  return $rc
}

# The README's download check of each VERSION, over HTTP, with the keyring
# REPO serves.
downloads_check() { # VERSION...
  local v d=$work/downloads rc=0
  for v in "$@"; do
    rm -rf "$d" && mkdir -p "$d" || return 1
    (cd "$d" && curl -fsSLO "$url/to10-archive-keyring.gpg" &&
      curl -fsSLO "$url/releases/$v/SHA256SUMS" && curl -fsSLO "$url/releases/$v/SHA256SUMS.asc" &&
      curl -fsSLO "$url/releases/$v/to10_${v}_$(dpkg --print-architecture).deb" &&
      gpgv --keyring ./to10-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS 2>/dev/null &&
      sha256sum -c --ignore-missing --quiet SHA256SUMS) || { echo "the download check of $v failed"; rc=1; }
  done
  [ $rc -eq 0 ] && echo "download check: $* pass"
  return $rc
}
download_check() { publish "$repo" && downloads_check 1.0.0 1.0.1 1.0.2; }

# --- REPO's files that add it follow its newest release, for the same
# address: a REPO whose to10.repo lacks a setting, as an older release gave
# it, takes the newer file with the next version, and a keyring package
# that carries it; an older version published again leaves them as they are.
publish_repo_files() {
  local r=$work/repo-files out
  rm -rf "$r" && cp -a "$repo_101" "$r" && sed -i '/^metadata_expire=/d' "$r/to10.repo" &&
    rm -f "$r/to10-unattended-upgrades.conf" || return 1
  out=$(release/publish "$release_102" "$r") && echo "$out" || { echo "$out"; return 1; }
  grep -F 'it holds 1.0.0 1.0.1 1.0.2 and keyring 2;' <<<"$out" >/dev/null &&
    [ "$(readlink "$r/keyring")" = keyrings/2 ] || { echo "no new keyring package for the new to10.repo"; return 1; }
  local f
  for f in to10.repo to10-unattended-upgrades.conf to10.sources; do
    cmp "$r/$f" "$release_102/$f" || { echo "REPO's $f is not 1.0.2's"; return 1; }
  done
  bsdtar -xOf "$r/keyring/to10-release-2-1.noarch.rpm" ./etc/yum.repos.d/to10.repo | cmp - "$release_102/to10.repo" ||
    { echo "to10-release 2 does not carry 1.0.2's to10.repo"; return 1; }
  grep -x 'metadata_expire=6h' "$r/to10.repo" && echo "REPO took 1.0.2's to10.repo, and keyring 2 carries it"
  # 1.0.1 again, its to10.repo not REPO's (as if REPO's were the newer).
  sed -i 's/^metadata_expire=6h$/metadata_expire=1h/' "$r/to10.repo" || return 1
  out=$(SOURCE_DATE_EPOCH=$(indexes_date "$r") release/publish "$release_101" "$r") && echo "$out" || { echo "$out"; return 1; }
  grep -x 'metadata_expire=1h' "$r/to10.repo" >/dev/null && [ "$(readlink "$r/keyring")" = keyrings/2 ] ||
    { echo "publishing 1.0.1 again changed REPO's to10.repo or its keyring"; return 1; }
  echo "1.0.1 published again: REPO's to10.repo and keyring as they were"
}
