# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of the release's container images (the functions of
# .ci/checks/): what the archive holds, read with skopeo; every image
# run with podman as users run it, the native one as root, the others under
# qemu registered in a user namespace's own binfmt_misc, never the
# machine's.

image_archive=to10-$version.oci.tar

# Per Debian architecture: the image's platform, and its executable's ELF
# class, byte order and machine, as readelf names them.
image_platforms=(
  "amd64|linux/amd64|ELF64|2's complement, little endian|Advanced Micro Devices X86-64"
  "arm64|linux/arm64|ELF64|2's complement, little endian|AArch64"
  "armel|linux/arm/v5|ELF32|2's complement, little endian|ARM"
  "armhf|linux/arm/v7|ELF32|2's complement, little endian|ARM"
  "i386|linux/386|ELF32|2's complement, little endian|Intel 80386"
  "mips64el|linux/mips64le|ELF64|2's complement, little endian|MIPS R3000"
  "mipsel|linux/mipsle|ELF32|2's complement, little endian|MIPS R3000"
  "ppc64el|linux/ppc64le|ELF64|2's complement, little endian|PowerPC64"
  "riscv64|linux/riscv64|ELF64|2's complement, little endian|RISC-V"
  "s390x|linux/s390x|ELF64|2's complement, big endian|IBM S/390"
)
platform_row() { printf '%s\n' "${image_platforms[@]}" | grep "^$1|"; }
# The Debian architectures of the release's targets, native first.
release_arches() {
  local target arch
  dpkg --print-architecture
  for target in "${targets[@]}"; do
    read -r _ arch _ <<<"$target"
    echo "$arch"
  done
}

# --- The container tools' state stays in CI's folder: a storage and a
# configuration of its own (runc and ulimits this machine can apply as root:
# the hard open-files limit, and no more processes than kernel.pid_max, above
# which runc's setrlimit fails here; no network, which would make a bridge on
# the machine), and, in a mount namespace, its own /dev/shm (podman's locks)
# and /var/lib (the tools' blob cache). Containers get a cgroup of CI's,
# removed at the end.
cgroup_parent=/to10-ci-${CI_RUN_ID:-run}-${CI_UNIT:-unit}
podman_flags=(--cgroup-parent="$cgroup_parent")
containers_state() { # DIR
  local d=$1 nofile nproc pid_max
  mkdir -p "$d/tmp" "$d/shm" || return 1
  nofile=$(ulimit -Hn) nproc=$(ulimit -Hu) pid_max=$(cat /proc/sys/kernel/pid_max)
  { [ "$nproc" = unlimited ] || [ "$nproc" -gt "$pid_max" ]; } && nproc=$pid_max
  printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' "$d/storage" "$d/run" >"$d/storage.conf" &&
    cat >"$d/containers.conf" <<EOF
[containers]
netns = "none"
default_ulimits = ["nofile=$nofile:$nofile", "nproc=$nproc:$nproc"]
[engine]
runtime = "runc"
tmp_dir = "$d/tmp"
events_logger = "none"
EOF
}

# What runs in the namespace: STATE FOREIGN COMMAND...; with FOREIGN 1, the
# qemu of every cross target is registered in the namespace's binfmt_misc
# first (those the machine runs natively have no qemu-user registration).
# shellcheck disable=SC2016 # expanded by the shell in the namespace
ns_script='
state=$1 foreign=$2
shift 2
if [ "$foreign" = 1 ]; then
  mount -t binfmt_misc to10-ci /proc/sys/fs/binfmt_misc || exit 1
  for q in $(sed -n "s/^set(to10_qemu \(.*\))\$/\1/p" cmake/toolchains/*.cmake | sort -u); do
    [ ! -f "/usr/lib/binfmt.d/qemu-$q.conf" ] || cat "/usr/lib/binfmt.d/qemu-$q.conf" >/proc/sys/fs/binfmt_misc/register || exit 1
  done
fi
# An overlay of its own each time: that of an earlier run may still be in use by
# what that run left to end, and overlayfs takes no upper folder twice.
over=$(mktemp -d "$state/var-lib.XXXXXX") && mkdir "$over/upper" "$over/work" &&
  mount --bind "$state/shm" /dev/shm &&
  mount -t overlay -o "lowerdir=/var/lib,upperdir=$over/upper,workdir=$over/work" to10-ci /var/lib || exit 1
export CONTAINERS_STORAGE_CONF=$state/storage.conf CONTAINERS_CONF=$state/containers.conf
exec "$@"'
# Under a short path of the file's own (.ci/lib/check.bash): Debian
# 12's podman took a minute a run where the path of its state was 47
# characters long, a second where it was 38 (a socket's path beneath it runs
# past what a unix socket takes).
native_state=/run/to10-ci/containers-native
foreign_state=/run/to10-ci/containers-foreign
# As root, in a mount namespace of its own.
native() {
  [ -f "$native_state/containers.conf" ] || containers_state "$native_state" || return 1
  unshare --mount --propagation private -- bash -c "$ns_script" ns "$native_state" 0 "$@"
}
# In a user namespace that maps the ids 0-65535 to themselves (the image's
# user among them), which root maps from outside, with a mount namespace.
foreign() {
  local sync=$work/userns.$BASHPID.sync pid
  [ -f "$foreign_state/containers.conf" ] || containers_state "$foreign_state" || return 1
  rm -f "$sync" && mkfifo "$sync" || return 1
  unshare --user --mount --propagation private -- bash -c 'read -r _ <"$0" && exec bash -c "$1" ns "${@:2}"' \
    "$sync" "$ns_script" "$foreign_state" 1 "$@" &
  pid=$!
  while [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do sleep 0.01; done
  echo '0 0 65536' >"/proc/$pid/uid_map" && echo '0 0 65536' >"/proc/$pid/gid_map" && echo go >"$sync" ||
    { kill "$pid"; wait "$pid"; rm -f "$sync"; return 1; }
  wait "$pid"
  local status=$?
  rm -f "$sync"
  return $status
}

# --- What the archive holds, read with skopeo: one index entry per target,
# each with its platform; each image holds the executable and copyright
# file of its architecture's .deb, byte for byte, and nothing else; it runs
# /usr/bin/to10 as 65534 and says what it is.
release_image() {
  local archive=oci-archive:$release/$image_archive got want rc=0 arch row platform class data machine
  native skopeo inspect --raw "$archive" >"$work/index.json" || return 1
  got=$(jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")' "$work/index.json" | sort)
  want=$(for arch in $(release_arches); do platform_row "$arch" | cut -d'|' -f2; done | sort)
  echo "index: $(tr '\n' ' ' <<<"$got")"
  [ "$got" = "$want" ] || { echo "expected the platforms: $want"; return 1; }
  local revision created
  revision=$(git rev-parse HEAD) created=$(date -u -d "@$release_time" '+%Y-%m-%dT%H:%M:%SZ')
  for arch in $(release_arches); do
    row=$(platform_row "$arch") && IFS='|' read -r _ platform class data machine <<<"$row" || return 1
    local d=$work/image-$arch deb=$release/to10_${version}_$arch.deb os variant
    IFS=/ read -r os arch_name variant <<<"$platform"
    local select=(--override-os "$os" --override-arch "$arch_name")
    [ -z "$variant" ] || select+=(--override-variant "$variant")
    rm -rf "$d" && mkdir -p "$d/deb" "$d/layer" && dpkg-deb --extract "$deb" "$d/deb" &&
      native skopeo copy -q "${select[@]}" "$archive" "dir:$d/image" || return 1
    # One layer; its files: the executable and the copyright file.
    local layers
    layers=$(jq -r '.layers[].digest' "$d/image/manifest.json")
    [ "$(wc -l <<<"$layers")" -eq 1 ] || { echo "$platform: not one layer"; rc=1; continue; }
    tar -xzf "$d/image/${layers#sha256:}" -C "$d/layer" || return 1
    got=$(cd "$d/layer" && find . ! -type d | sort | tr '\n' ' ')
    [ "$got" = "./usr/bin/to10 ./usr/share/doc/to10/copyright " ] || { echo "$platform holds: $got"; rc=1; }
    cmp "$d/layer/usr/bin/to10" "$d/deb/usr/bin/to10" && cmp "$d/layer/usr/share/doc/to10/copyright" \
      "$d/deb/usr/share/doc/to10/copyright" || { echo "$platform: not the files of ${deb##*/}"; rc=1; }
    got=$(readelf -h "$d/layer/usr/bin/to10" | sed -n 's/^ *\(Class\|Data\|Machine\): *//p' | paste -sd'|')
    [ "$got" = "$class|$data|$machine" ] || { echo "$platform: $got, expected $class|$data|$machine"; rc=1; }
    # The configuration, against the release's own facts.
    local license
    license=$(notice_row "$arch" | cut -d'|' -f4)
    # (From the copy: skopeo 1.9's inspect --config takes arm/v7's for arm/v5.)
    got=$(jq -c '[.architecture, .variant // "", .config.User, .config.Entrypoint, .config.Labels]' \
      "$d/image/$(jq -r '.config.digest | ltrimstr("sha256:")' "$d/image/manifest.json")")
    want=$(jq -nc --arg a "$arch_name" --arg v "$variant" --arg l "$license" --arg r "$revision" --arg c "$created" \
      --arg ver "$version" '[$a, $v, "65534:65534", ["/usr/bin/to10"], {"org.opencontainers.image.created": $c,
      "org.opencontainers.image.description": "Write the lines to-10 1 through to-10 99, then end",
      "org.opencontainers.image.licenses": $l, "org.opencontainers.image.revision": $r,
      "org.opencontainers.image.title": "to10", "org.opencontainers.image.version": $ver}]')
    [ "$got" = "$want" ] || { echo "$platform: configuration $got"; echo "expected $want"; rc=1; }
    printf '%-15s %s, %s bytes as in %s, config %s\n' "$platform" "$(readelf -h "$d/layer/usr/bin/to10" |
      sed -n 's/^ *Machine: *//p')" "$(stat -c %s "$d/layer/usr/bin/to10")" "${deb##*/}" "$(jq -r '.config.digest' "$d/image/manifest.json" | cut -c1-19)"
  done
  return $rc
}

# image_behaves RUNNER PLATFORM IMAGE: the image run with podman as a user
# runs it: the text, status 0, nothing on standard error, as user 65534
# (seen while its write waits on a full pipe); with standard output on
# /dev/full, status 1 and the write error. podman passes its own standard
# output to the container only with --log-driver=passthrough; otherwise
# podman writes the text itself.
image_behaves() {
  local runner=$1 platform=$2 image=$3 out=$work/run rc=0 status
  local run=("$runner" podman run --rm "${podman_flags[@]}")
  [ -z "$platform" ] || run+=(--platform "$platform")
  "${run[@]}" "$image" >"$out.txt" 2>"$out.err"
  status=$?
  cmp "$out.txt" tests/expected.txt && [ $status -eq 0 ] && [ ! -s "$out.err" ] ||
    { echo "${platform:-native}: exit $status"; cat "$out.err"; rc=1; }
  local full
  full=$("${run[@]}" --log-driver=passthrough "$image" 2>&1 >/dev/full)
  status=$?
  [ $status -eq 1 ] && [ "$full" = "to10: write error: No space left on device" ] ||
    { echo "${platform:-native}: on /dev/full, exit $status: $full"; rc=1; }
  # A pipe filled to its size, so that the text's write waits.
  local fifo=$work/run.fifo name=to10-ci-user pid ids=""
  rm -f "$fifo" && mkfifo "$fifo" && exec {pipe}<>"$fifo" && head -c 65536 /dev/zero >&"$pipe" || return 1
  "${run[@]}" --name "$name" --log-driver=passthrough "$image" 1>&"$pipe" 2>"$out.err" &
  local podman_pid=$!
  for _ in $(seq 300); do
    pid=$("$runner" podman inspect --format '{{.State.Pid}}' "$name" 2>/dev/null) && [ "${pid:-0}" -gt 0 ] && break
    sleep 0.1
  done
  [ "${pid:-0}" -gt 0 ] && ids=$(sed -n 's/^\(Uid\|Gid\):\t\([0-9]*\)\t.*/\2/p' "/proc/$pid/status" | paste -sd' ')
  # Bounded, since the pipe stays open here whatever the container does.
  timeout 120 head -c $((65536 + 886)) <&"$pipe" | tail -c 886 | cmp - tests/expected.txt || rc=1
  wait "$podman_pid" || rc=1
  exec {pipe}>&-
  [ "$ids" = "65534 65534" ] || { echo "${platform:-native}: ran as uid and gid '$ids'"; rc=1; }
  [ $rc -eq 0 ] && printf '%-15s %s bytes, exit 0; uid and gid %s; on /dev/full: exit 1, %s\n' \
    "${platform:-native}" "$(stat -c %s "$out.txt")" "$ids" "$full"
  return $rc
}

# The native image as the README has users run it: podman load, podman run.
image_native() {
  local loaded
  loaded=$(native podman load -i "$release/$image_archive") || return 1
  echo "$loaded"
  grep -x "Loaded image: localhost/to10:$version" <<<"$loaded" >/dev/null || return 1
  image_behaves native "" "to10:$version"
}

# Every other image, each pulled from the archive for its platform and run
# under qemu; i386's runs natively.
image_foreign() {
  local arch platform id rc=0 native_arch
  native_arch=$(dpkg --print-architecture)
  for arch in $(release_arches); do
    [ "$arch" != "$native_arch" ] || continue
    platform=$(platform_row "$arch" | cut -d'|' -f2)
    id=$(foreign podman pull -q --platform "$platform" "oci-archive:$release/$image_archive") || return 1
    image_behaves foreign "$platform" "$id" || rc=1
  done
  # Nothing was registered on the machine.
  [ -z "$(ls -A /proc/sys/fs/binfmt_misc 2>/dev/null)" ] || { echo "the machine's binfmt_misc: $(ls /proc/sys/fs/binfmt_misc)"; rc=1; }
  return $rc
}

# The later release's executable differs (see later_releases): so do its
# native image's layer and manifest digests, and the index's.
image_digests() { # ARCHIVE: the index's digest, the native image's manifest and layer digests
  local platform
  platform=$(platform_row "$(dpkg --print-architecture)" | cut -d'|' -f2)
  native skopeo inspect --format '{{.Digest}} {{index .Layers 0}}' "oci-archive:$1" | {
    read -r index layer
    native skopeo inspect --raw "oci-archive:$1" | jq -r --arg i "$index" --arg l "$layer" --arg p "$platform" \
      '.manifests[] | select(.platform | [.os, .architecture, .variant // empty] | join("/") == $p) |
      "\($i) \(.digest) \($l)"'
  }
}
image_digests_follow() {
  local arch d=$work/image-later first second
  arch=$(dpkg --print-architecture)
  mkdir -p "$d/deb" && dpkg-deb --extract "$release_101/to10_1.0.1_$arch.deb" "$d/deb" || return 1
  cmp -s "$d/deb/usr/bin/to10" "$work/image-$arch/deb/usr/bin/to10" &&
    { echo "the later release's executable is this one's: the check below would prove nothing"; return 1; }
  first=$(image_digests "$release/$image_archive") && second=$(image_digests "$release_101/to10-1.0.1.oci.tar") || return 1
  echo "$version (index, manifest, layer): $first"
  echo "1.0.1 (index, manifest, layer): $second"
  local a b c
  read -r a b c <<<"$first"
  [ -n "$c" ] && [[ " $second " != *" $a "* && " $second " != *" $b "* && " $second " != *" $c "* ]] ||
    { echo "a digest is the same, or missing"; return 1; }
}
