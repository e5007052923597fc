# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The frame of each file of .ci/checks and .ci/fixtures, sourced first. The
# file declares what it needs and its checks, then ends with checks_main:
#
#   needs FIXTURE...      the fixtures whose env it sources (their folders'
#                         files, linked or copied into its own $work)
#   net host              the machine's network, for what fetches from the
#                         Debian mirror; by default a network namespace of
#                         its own, with lo alone, where its servers listen
#   weight N              the cores it keeps busy (1 unless set; cores: all
#                         of them; all: it runs alone, with nothing beside it)
#   check [--after NAME]... [--limit SECONDS] NAME [COMMAND...]
#                         a check: COMMAND (the function NAME unless given),
#                         after the checks of this file it builds on; ended
#                         by the runner past its limit (900 s unless set)
#
# and may define before_checks, run once before the first check it runs.
# Every file runs with the functions of all of .ci/lib.
# .ci/runner.py runs it with "describe" or "run", from the top of the tree,
# in a PID and mount namespace of its own (see the runner). With "run", it
# runs the checks CI_SELECT names and those they build on, each with its
# output in a log of its own, and says when each starts and ends in
# CI_RESULTS; a check fails on a status other than 0. $work is CI_WORK, its
# own folder; a fixture's folder is CI_OUT.
set -uo pipefail
work=${CI_WORK:?this is run by .ci/runner.py (.ci/run)}
ci_needs=() ci_names=() ci_net=private ci_weight=1
declare -A ci_command=() ci_after=() ci_limit=()
needs() { ci_needs+=("$@"); }
net() { ci_net=$1; }
weight() { ci_weight=$1; } # N, cores (all of the machine's), or all (alone)
check() {
  local after=() limit=900 name
  while :; do
    case $1 in
    --after) after+=("$2"); shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) break ;;
    esac
  done
  name=$1
  shift
  [ $# -gt 0 ] || set -- "$name"
  ci_names+=("$name")
  ci_command[$name]=$(printf '%q ' "$@")
  ci_after[$name]=$(printf '%s\t' "${after[@]}")
  ci_limit[$name]=$limit
}

# A command in the machine's network namespace, from a file that has one of
# its own: what fetches from the Debian mirror (a release's build roots).
host_net() {
  if [ -n "${CI_HOST_NET:-}" ]; then
    nsenter --net="/proc/self/fd/$CI_HOST_NET" -- "$@"
  else
    "$@"
  fi
}

# What a fixture's env does with its folders: FIXTURE/PATH put at
# $work/NAME, for reading alone (bound read-only, in this file's mount
# namespace), as a copy of this file's own, or as an overlay whose changes
# are this file's own (a large system that a check changes in place).
fixture_bind() { # FIXTURE/PATH NAME
  mkdir -p -- "$work/$2" && mount --bind -- "$CI_FIXTURES/$1" "$work/$2" && mount -o remount,bind,ro -- "$work/$2"
}
fixture_copy() { cp -a -- "$CI_FIXTURES/$1" "$work/$2"; } # FIXTURE/PATH NAME
fixture_overlay() { # FIXTURE/PATH NAME
  local o=$work/.overlay-$2
  mkdir -p -- "$o/upper" "$o/work" "$work/$2" &&
    mount -t overlay -o "lowerdir=$CI_FIXTURES/$1,upperdir=$o/upper,workdir=$o/work" to10-ci "$work/$2"
}
# A fixture's folder: what the fixture's function made in $work, moved to
# its folder (the same file system), and the env line that puts it back.
fixture_keep() { # NAME HOW (bind, copy or overlay)
  mv -- "$work/$1" "$CI_OUT/$1" && printf 'fixture_%s %s %s || return 1\n' "$2" "$CI_UNIT/$1" "$1" >>"$CI_OUT/env"
}

ci_describe() {
  local name
  [ ${#ci_needs[@]} -eq 0 ] || printf 'needs\t%s\n' "$(IFS=$'\t'; echo "${ci_needs[*]}")"
  printf 'net\t%s\nweight\t%s\n' "$ci_net" "$ci_weight"
  for name in "${ci_names[@]}"; do
    printf 'check\t%s\t%s\n' "$name" "${ci_after[$name]%$'\t'}"
  done
}

# The checks to run: those selected, and those they build on.
ci_wanted() {
  local -A want=()
  local name dep changed=1
  while IFS= read -r name; do [ -z "$name" ] || want[$name]=1; done <"$CI_SELECT"
  while [ $changed = 1 ]; do
    changed=0
    for name in "${!want[@]}"; do
      while IFS= read -r -d $'\t' dep; do
        [ -n "$dep" ] && [ -z "${want[$dep]:-}" ] || continue
        want[$dep]=1 changed=1
      done <<<"${ci_after[$name]}"
    done
  done
  for name in "${ci_names[@]}"; do [ -z "${want[$name]:-}" ] || echo "$name"; done
}

ci_run() {
  local name n=0 status f
  # What CI writes where a tool looks for it on the machine (a CA in
  # /etc/containers/certs.d, a key in /etc/pki/rpm-gpg, /run/sshd) goes
  # into an overlay of this file's own over /etc and /run, and ends with it.
  for f in /etc /run; do
    mkdir -p "$work/.machine$f/upper" "$work/.machine$f/work" &&
      mount -t overlay -o "lowerdir=$f,upperdir=$work/.machine$f/upper,workdir=$work/.machine$f/work" to10-ci "$f" ||
      { echo "cannot lay a folder of CI's over $f"; return 1; }
  done
  # And a short path of its own on no overlay (podman's state, which lays
  # overlays of its own: .ci/lib/image.bash).
  mkdir -p "$work/.run-ci" /run/to10-ci && mount --bind "$work/.run-ci" /run/to10-ci || return 1
  # What the tools leave in TMPDIR when they are killed with the file (no
  # trap runs) goes with its folder.
  mkdir -p "$work/tmp" && export TMPDIR=$work/tmp || return 1
  [ "$ci_net" != private ] || ip link set lo up || return 1
  # Every file runs with all of CI's functions; each library's own
  # variables name its folders in $work. Some take the others' (the
  # clients' kinds), hence the order.
  for f in targets builds release keyring publish repositories pacman validity image keys registry docker mirror mirror-tools caches upgrades; do
    # shellcheck disable=SC1090 # one of .ci/lib
    . ".ci/lib/$f.bash" || { echo "cannot read .ci/lib/$f.bash"; return 1; }
  done
  for f in "${ci_needs[@]}"; do
    # shellcheck disable=SC1090 # a fixture's, made by its file
    . "$CI_FIXTURES/$f/env" || { echo "cannot take the fixture $f"; return 1; }
  done
  local wanted=()
  mapfile -t wanted < <(ci_wanted)
  if [ ${#wanted[@]} -gt 0 ] && declare -F before_checks >/dev/null; then
    before_checks || { echo "before_checks failed: no check was run"; return 1; }
  fi
  for name in "${wanted[@]}"; do
    n=$((n + 1))
    printf 'start\t%s\t%s\t%s\t%s\n' "$name" "$EPOCHREALTIME" "${ci_limit[$name]}" "$CI_LOGS/$n.log" >>"$CI_RESULTS"
    eval "${ci_command[$name]}" </dev/null >"$CI_LOGS/$n.log" 2>&1
    status=$?
    printf 'end\t%s\t%s\t%s\n' "$name" "$EPOCHREALTIME" "$status" >>"$CI_RESULTS"
  done
}

checks_main() {
  case ${1:-} in
  describe) ci_describe ;;
  run) ci_run ;;
  *) echo "usage: $0 describe|run (run by .ci/runner.py)" >&2; return 2 ;;
  esac
}
