# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# Build roots, sourced by release/build (and so by release/rebuild): a clean
# system of one Debian release, made by mmdebstrap, that holds only what the
# builds need, so that what is built depends on the packages recorded, not on
# the machine. Roots are kept in $roots_cache between runs, one folder per
# set of packages (and, for a rebuild, per set of exact versions). A root is
# locked while it is made or updated (exclusively) and while it is used
# (shared). Whatever a root needs mounted is mounted in a mount namespace of
# its own, which ends with the command, so nothing stays mounted however a
# run ends, and removing a root never reaches the machine's own /dev.
#
# The caller sets me (for messages) and roots_cache, and may set
# roots_mirror; it defines die, and its cleanup stops the process group
# roots_maker when that is set, then calls roots_cleanup.
roots_maker=""
roots_new="" # the root being made
# Takes back a root that was being made; its mounts were in mmdebstrap's
# own namespace, so its folder holds nothing of the machine's.
roots_cleanup() {
  [ -z "$roots_new" ] || rm -rf -- "$roots_new"
}

# The Debian archive the machine's apt uses for its own release.
roots_default_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  # What apt would fetch, not apt-get indextargets, which reads every index
  # of the machine's.
  apt-get update --print-uris -q 2>/dev/null | tr -d "'" |
    awk -v c="/dists/$codename/InRelease" 'substr($1, length($1) - length(c) + 1) == c { print substr($1, 1, length($1) - length(c) + 1); exit }'
}

# root_key CODENAME PINS PACKAGE...: what names a root, from what it holds.
root_key() {
  local codename=$1 pins=$2
  shift 2
  { echo "$codename"; printf '%s\n' "$@" | sort -u; [ -z "$pins" ] || cat -- "$pins"; } | sha256sum | cut -c1-16
}

# The foreign architectures that PACKAGE:ARCH names ask for, comma-separated,
# the machine's own first.
root_architectures() {
  local native p
  native=$(dpkg --print-architecture)
  {
    echo "$native"
    for p in "$@"; do [[ $p == *:* ]] && echo "${p##*:}"; done | sort -u | grep -vx "$native"
  } | paste -sd, -
}

# root_run ROOT WORK COMMAND...: COMMAND in ROOT, as root's own root user, with
# WORK (a folder of the caller's, if not empty) at /build, the machine's /dev
# and a /proc of its own, all in a mount namespace that ends with COMMAND.
# A caller may set root_binds, pairs of a file or folder of the machine's and
# the place in the root (which must exist, as under WORK) where COMMAND sees
# it, read-only; and root_keep, names of the caller's environment variables
# that COMMAND gets too, so that a secret's value is never on a command line.
root_binds=()
root_keep=()
root_run() {
  local root=$1 work=$2
  shift 2
  unshare --mount --propagation private --fork -- /bin/bash -c '
    r=$1 w=$2 binds=$3 keep=$4
    shift 4
    # The root a mount point of its own, as the / of a system is, so that what
    # runs in it can make its own mounts private.
    mount --bind "$r" "$r" && mount --rbind /dev "$r/dev" && mount -t proc proc "$r/proc" || exit 1
    [ -z "$w" ] || mount --bind "$w" "$r/build" || exit 1
    while [ "$binds" -gt 0 ]; do
      mount --bind "$1" "$r$2" && mount -o remount,bind,ro "$r$2" || exit 1
      shift 2
      binds=$((binds - 2))
    done
    [ -n "$keep" ] || exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"
    # env -i would need the kept values as arguments: the others are unset.
    for v in $(compgen -e); do [[ " $keep " == *" $v "* ]] || unset "$v"; done
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
    exec chroot "$r" /usr/bin/env -u SHLVL "$@"' root_run "$root" "$work" "${#root_binds[@]}" "${root_keep[*]}" \
    "${root_binds[@]}" "$@"
}

# The root's packages, one "name:arch version" a line, sorted.
root_packages() {
  chroot "$1" dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' | awk '$1 == "ii" { print $2, $3 }' | sort
}

# The pins (lines "name:arch version") whose version the mirror does not
# have, as lines "name:arch: recorded VERSION, the mirror has VERSION" (or
# "no such package"). apt-cache madison lists every version the mirror has,
# the newest first; an architecture-independent package (arch all) is in
# every architecture's index.
root_unavailable() {
  local root=$1 pins=$2 names=()
  mapfile -t names < <(awk '{ n = $1; sub(/:all$/, "", n); print n }' "$pins" | sort -u)
  root_run "$root" "" apt-cache madison "${names[@]}" 2>/dev/null | awk -v pins="$pins" '
    {
      split($0, f, "|"); n = f[1]; v = f[2]; gsub(/ /, "", n); gsub(/ /, "", v); sub(/:.*/, "", n)
      k = split(f[3], w, " "); a = w[k - 1]
      have[n " " v " " a]; have[n " " v " all"]
      if (!((n ":" a) in newest)) newest[n ":" a] = v
      if (!((n ":all") in newest)) newest[n ":all"] = v
    }
    END {
      while ((getline line < pins) > 0) {
        split(line, p, " "); split(p[1], na, ":")
        if ((na[1] " " p[2] " " na[2]) in have) continue
        c = newest[p[1]]
        print p[1] ": recorded " p[2] ", the mirror has " (c == "" ? "no such package" : c)
      }
    }'
}

# root_make CODENAME PINS PACKAGE...: sets root to a root of the Debian release
# CODENAME holding PACKAGE... (and what they need) and holds it with a shared
# lock on descriptor root_lock until the caller ends. Without PINS (a file
# of "name:arch version" lines) the root is made, or brought up to the
# mirror's newest versions; with PINS it holds exactly those versions, or the
# run fails naming each the mirror lacks.
root_make() {
  local codename=$1 pins=$2
  shift 2
  local key folder mirror
  key=$(root_key "$codename" "$pins" "$@")
  folder=$roots_cache/$codename-$key
  [ -n "$roots_mirror" ] || roots_mirror=$(roots_default_mirror) || true
  [ -n "$roots_mirror" ] || die "cannot tell which Debian mirror the machine's apt uses: name one with --mirror"
  mirror=$roots_mirror
  mkdir -p -- "$roots_cache" || die "cannot make $roots_cache"
  exec {root_lock}>"$folder.lock" || die "cannot open $folder.lock"
  if ! flock -n -x "$root_lock"; then
    # Another run makes the root, brings it up to date or builds in it: wait
    # for the first two, and build beside the third, in the root as it is.
    flock -s "$root_lock" || die "cannot lock $folder"
    [ -d "$folder" ] || die "the $codename root in $folder was not made"
    echo "$me: the $codename root in $folder is in use by another run: taken as it is"
    root=$folder
    return
  fi
  # A root half made, by a run that was stopped, is never taken as whole:
  # only a finished one is renamed to its key.
  rm -rf -- "$folder.new"
  if [ ! -d "$folder" ]; then
    echo "$me: making a $codename root ($# packages asked for) from $mirror"
    # In a process group of its own, which the caller's cleanup stops
    # (roots_maker), and whose mounts end with it.
    roots_new=$folder.new
    # A pinned root installs its packages once, at their versions, after
    # the mirror is known to have them all (root_pin): the newest first and
    # then the recorded ones would fetch everything twice, and a version the
    # mirror lacks would be found only after the whole root was made.
    local include=(--include="$(IFS=,; echo "$*")")
    [ -z "$pins" ] || include=()
    set -m
    # The package lists are kept, so that bringing the root up to date
    # fetches only what changed.
    unshare --mount --propagation private -- mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists \
      --architectures="$(root_architectures "$@")" "${include[@]}" \
      --customize-hook='mkdir -p "$1/build"' \
      "$codename" "$folder.new" "deb $mirror $codename main" >"$folder.log" 2>&1 </dev/null &
    roots_maker=$!
    set +m
    wait "$roots_maker" ||
      { cat -- "$folder.log" >&2; rm -rf -- "$folder.new"; die "could not make the $codename root"; }
    roots_maker=""
    if [ -n "$pins" ]; then
      root_pin "$folder.new" "$pins" || { rm -rf -- "$folder.new"; exit 1; }
    fi
    mv -- "$folder.new" "$folder" && roots_new="" && root_releases "$folder" >"$folder.current" ||
      die "could not keep the $codename root"
  elif [ -z "$pins" ] && ! root_current "$folder"; then
    # Brought up to date with the mirror; a pinned root never changes. Only
    # new package indexes can bring newer versions.
    local before
    before=$(root_indexes "$folder")
    root_apt "$folder" update || die "could not read the mirror's package lists into the $codename root in $folder"
    if [ "$(root_indexes "$folder")" != "$before" ]; then
      root_apt "$folder" dist-upgrade || die "could not bring the $codename root in $folder up to date"
    fi
    root_releases "$folder" >"$folder.current" || die "cannot write $folder.current"
  fi
  flock -s "$root_lock" || die "cannot lock $folder"
  root=$folder
}

# The digests of the mirror's Release files (InRelease) that the root last
# read, from the root's lists, or from the mirror itself with --mirror.
root_releases() {
  local uri file
  root_run "$1" "" apt-get update --print-uris -q 2>/dev/null | tr -d "'" | while read -r uri file _; do
    [[ $file == *_InRelease ]] || continue
    if [ "${2:-}" = --mirror ]; then
      root_run "$1" "" /usr/lib/apt/apt-helper download-file "$uri" "/tmp/$file" >/dev/null 2>&1 &&
        sha256sum <"$1/tmp/$file"
      rm -f -- "$1/tmp/$file"
    else
      sha256sum <"$1/var/lib/apt/lists/$file"
    fi
  done
}
# Whether the mirror still publishes the very Release files that the root
# was last brought up to date with: one small download instead of apt's
# reading every architecture's index again.
root_current() {
  local now
  [ -s "$1.current" ] && now=$(root_releases "$1" --mirror) && [ -n "$now" ] && [ "$now" = "$(cat -- "$1.current")" ]
}

# The root's package indexes, with their sizes and times.
root_indexes() { find "$1/var/lib/apt/lists" -maxdepth 1 -name '*_Packages' -printf '%f %s %T@\n' | sort; }

# apt-get in a root, quietly, as the release runs it.
root_apt() {
  local root=$1
  shift
  root_run "$root" "" DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >>"${root%.new}.log" 2>&1
}

# Brings a new root to exactly the pinned versions.
root_pin() {
  local root=$1 pins=$2 lacking
  lacking=$(root_unavailable "$root" "$pins")
  if [ -n "$lacking" ]; then
    echo "$me: the mirror no longer has every version the release recorded:" >&2
    sed 's/^/  /' <<<"$lacking" >&2
    return 1
  fi
  local wanted=() extra=()
  mapfile -t wanted < <(awk '{ sub(/:all$/, "", $1); print $1 "=" $2 }' "$pins")
  root_apt "$root" install --allow-downgrades "${wanted[@]}" || { echo "$me: could not install the recorded versions" >&2; return 1; }
  mapfile -t extra < <(root_packages "$root" | join -v1 - <(sort "$pins") | awk '{ sub(/:all$/, "", $1); print $1 }')
  [ ${#extra[@]} -eq 0 ] || root_apt "$root" purge --allow-remove-essential "${extra[@]}" || return 1
  if ! diff <(sort "$pins") <(root_packages "$root") >&2; then
    echo "$me: the root does not hold exactly the recorded packages (above: < recorded, > held)" >&2
    return 1
  fi
}
