# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of docker (the functions of .ci/checks/): Debian
# 12's docker engine on this machine and Debian 13's in the user's system,
# each started by CI with a data root, an exec root and a unix socket of its
# own, no iptables and no bridge, in a user namespace with a binfmt_misc of
# its own (foreign's, .ci/lib/image.bash), so that --platform runs other
# architectures under qemu without the machine's. The README's docker lines
# run as written on each, against the registry of .ci/lib/registry.bash, then
# both engines are stopped, and nothing of them may be left.

# What each engine keeps: its data, exec root, socket, pidfile and log, as
# the daemon sees the folder (Debian 13's is in the user's system), and the
# user's folder on this machine.
docker_bookworm=$work/docker-bookworm
docker_trixie=/root/docker
docker_user=$work/docker-user
# The CLI's configuration, which holds the login, on the secrets' tmpfs.
docker_config() { echo "$reg_secret/docker-$1"; }
# Where the engine's folder is, from here.
docker_here() { case $1 in bookworm) echo "$docker_bookworm" ;; *) echo "$user_root$docker_trixie" ;; esac; }
docker_socket() { case $1 in bookworm) echo "$docker_bookworm/docker.sock" ;; *) echo "$docker_trixie/docker.sock" ;; esac; }
docker_versions=(bookworm trixie)
declare -A docker_pid=() docker_sid=() docker_job=()

# The engine's namespace on this machine: a /run of its own (dockerd and its
# containerd put sockets and state in /run/docker and /run/containerd
# whatever their roots) and CI's folder as /etc/docker (its certs.d, and
# the key.json that Debian 12's writes there), and a resolv.conf that names
# no server but 127.0.0.1, as the user's system has (registry_user_system):
# the registry's name resolves nowhere, so that docker checks its
# certificate, and reaches it through the proxy below, as it reaches
# anything (a name docker lacks makes it ask Docker Hub: the proxy
# refuses). A session of its own, so that every process it starts is known.
# shellcheck disable=SC2016 # expanded in the namespace
docker_ns='
d=$1
shift
mount -t tmpfs to10-ci /run && mount --bind "$d/etc" /etc/docker && mount --bind "$d/resolv.conf" /etc/resolv.conf || exit 1
exec setsid "$@"'
docker_daemon() { # FOLDER CGROUP: dockerd's command line
  echo "/usr/sbin/dockerd --host=unix://$1/docker.sock --data-root=$1/data --exec-root=$1/exec --pidfile=$1/docker.pid" \
    "--iptables=false --ip-forward=false --bridge=none --cgroup-parent=$2"
}

docker_start() { # VERSION
  local v=$1 here daemon
  here=$(docker_here "$v")
  rm -rf "$here" && mkdir -p "$here" || return 1
  case $v in
  bookworm)
    mkdir -p "$here/etc" "$here/ns" && echo 'nameserver 127.0.0.1' >"$here/resolv.conf" || return 1
    read -r -a daemon <<<"$(docker_daemon "$here" "$cgroup_parent/docker-$v")"
    foreign_state=$here/ns foreign bash -c "$docker_ns" _ "$here" env "${docker_env[@]}" "${daemon[@]}" \
      >"$here/dockerd.log" 2>&1 </dev/null &
    ;;
  trixie)
    read -r -a daemon <<<"$(docker_daemon "$docker_trixie" "$cgroup_parent/docker-$v")"
    user_foreign setsid env "${docker_env[@]}" "${daemon[@]}" >"$here/dockerd.log" 2>&1 </dev/null &
    ;;
  esac
  docker_job[$v]=$!
  local tries
  for tries in $(seq 300); do
    [ -S "$(docker_here "$v")/docker.sock" ] && docker_in "$v" docker version >/dev/null 2>&1 && break
    kill -0 "${docker_job[$v]}" 2>/dev/null || break
    sleep 0.1
  done
  docker_pid[$v]=$(cat "$here/docker.pid" 2>/dev/null) && docker_sid[$v]=$(ps -o sid= -p "${docker_pid[$v]}" | tr -d ' ') &&
    [ -n "${docker_sid[$v]}" ] || { echo "dockerd of $v did not start:"; tail -20 "$here/dockerd.log"; return 1; }
}

# A command as that system's user runs it, with the engine's socket and
# the CLI's configuration (the CLI logs in by itself when it cannot reach
# the engine): Debian 12's here, from the user's folder, with the engine's
# /etc/docker and resolv.conf (and Debian's PATH: this machine may have
# another docker first on it); Debian 13's in the user's system.
docker_in() { # VERSION COMMAND...
  local v=$1
  shift
  case $v in
  bookworm)
    DOCKER_HOST=unix://$(docker_socket "$v") DOCKER_CONFIG=$(docker_config "$v") PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      unshare --mount --propagation private -- bash -c 'mount --bind "$0/etc" /etc/docker &&
        mount --bind "$0/resolv.conf" /etc/resolv.conf && cd "$1" && shift && exec "$@"' "$docker_bookworm" "$docker_user" "$@"
    ;;
  trixie)
    DOCKER_HOST=unix://$(docker_socket "$v") DOCKER_CONFIG=$(docker_config "$v") \
      user_native /bin/bash -c 'cd "$0" && exec "$@"' "$user_files" "$@"
    ;;
  esac
}
docker_sh() { docker_in "$1" /bin/bash -c "$2"; }

# Stopped as docker's own service stops it (SIGTERM: it stops its
# containers and its containerd); whatever is left of its session after
# that is named, then killed.
docker_stop() { # VERSION: fails when anything was left
  local v=$1 pid=${docker_pid[$1]:-} sid=${docker_sid[$1]:-} left rc=0
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 300); do
    [ -z "$(pgrep -s "$sid")" ] && break
    sleep 0.1
  done
  left=$(pgrep -s "$sid")
  if [ -n "$left" ]; then
    echo "dockerd of $v left: $(ps -o pid=,comm= -p "${left//$'\n'/,}" | tr -s ' \n' '  ')"
    kill -KILL $left 2>/dev/null
    rc=1
  fi
  wait "${docker_job[$v]}" 2>/dev/null
  docker_pid[$v]="" docker_sid[$v]=""
  return $rc
}

# --- The proxy that takes the registry's name to 127.0.0.1
# (.ci/lib/registry-proxy.py): the engines reach nothing else.
docker_proxy_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
docker_proxy_log=$work/docker-proxy.log
docker_proxy_pid=""
# dockerd finds containerd, runc and docker-init on PATH: Debian's.
docker_env=("HTTP_PROXY=http://127.0.0.1:$docker_proxy_port" "HTTPS_PROXY=http://127.0.0.1:$docker_proxy_port"
  PATH=/usr/sbin:/usr/bin:/sbin:/bin)
docker_proxy_start() {
  /usr/bin/python3 .ci/lib/registry-proxy.py "$docker_proxy_port" "$reg_name:$reg_port" "$reg_port" \
    >"$docker_proxy_log" 2>&1 </dev/null &
  docker_proxy_pid=$!
  local tries
  for tries in $(seq 50); do
    grep '^listening on ' "$docker_proxy_log" >/dev/null && return 0
    sleep 0.1
  done
  cat "$docker_proxy_log"
  return 1
}
docker_proxy_stop() {
  [ -z "$docker_proxy_pid" ] || { kill "$docker_proxy_pid" && wait "$docker_proxy_pid"; } 2>/dev/null
  docker_proxy_pid=""
}
# What docker writes, for registry_secrets: the engines' folders (data
# roots, logs) and the user's.
docker_files=("$docker_bookworm" "$user_root$docker_trixie" "$docker_user" "$docker_proxy_log")

# What docker may leave on the machine, as a listing to compare.
docker_machine_paths=(/etc/docker /run/docker /run/containerd /var/lib/docker /var/lib/containerd /root/.docker)
docker_machine() { find "${docker_machine_paths[@]}" 2>/dev/null | sort; }
docker_links() { ip -o link show | awk -F': ' '{ print $2 }' | sort; }
docker_machine_before="" docker_links_before=""

# What the README says docker says.
docker_ca_refusal='x509: certificate signed by unknown authority'
docker_load_refusal='/blobs/json: no such file or directory'
docker_login_warning='Your password will be stored unencrypted'
docker_legacy_builder='The legacy builder is deprecated'
docker_readme_quotes() {
  local quote rc=0
  for quote in "$docker_ca_refusal" "$docker_load_refusal"; do
    grep -F "$quote" README.md >/dev/null || { echo "README.md does not quote: $quote"; rc=1; }
  done
  return $rc
}

# --- Both engines. Before the README's lines put the CA in place, each
# refuses the registry by its name, and logs in to it at 127.0.0.1, whose
# certificate docker does not check.
docker_engines() {
  docker_machine_before=$(docker_machine) docker_links_before=$(docker_links)
  rm -rf "$docker_user" && mkdir -p "$docker_user/build" "$user_root$user_files/build" "$(docker_config bookworm)" \
    "$(docker_config trixie)" || return 1
  local d
  for d in "$docker_user" "$user_root$user_files"; do
    cp "$reg/pki/ca.crt" "$release/$image_archive" "$d/" || return 1
  done
  docker_readme_quotes && docker_proxy_start || return 1
  local v rc=0 out
  for v in "${docker_versions[@]}"; do
    docker_start "$v" || { rc=1; continue; }
    echo "$v: $(docker_in "$v" docker version --format 'docker {{.Client.Version}}, engine {{.Server.Version}}' 2>&1)," \
      "$(docker_in "$v" docker info --format 'storage {{.Driver}}, cgroups v{{.CgroupVersion}}, containerd {{.ContainerdCommit.ID}}, runc {{.RuncCommit.ID}}, insecure registries {{.RegistryConfig.InsecureRegistryCIDRs}}' 2>&1)"
    out=$(docker_in "$v" docker pull "$reg_name:$reg_port/ci/to10:1.0.0" 2>&1) &&
      { echo "$v: pulled without the CA in place"; rc=1; }
    grep -F "$docker_ca_refusal" <<<"$out" >/dev/null || { echo "$v, no CA: $out"; rc=1; }
    echo "  $reg_name:$reg_port, no CA in place: $(sed 's/^.*: //' <<<"$out")"
    out=$(printf '%s\n' "$reg_password" | docker_in "$v" docker login --username "$reg_user" --password-stdin "$reg_host" 2>&1) &&
      docker_in "$v" docker logout "$reg_host" >/dev/null || { echo "$v, $reg_host: $out"; rc=1; }
    echo "  $reg_host, no CA in place: $(tail -1 <<<"$out")"
  done
  return $rc
}

# --- The README's docker lines, as written but for REGISTRY, HOST:PORT,
# USER and DIGEST.
docker_line() { # LINE DIGEST
  local line=${1//REGISTRY/$reg_name:$reg_port/ci}
  line=${line//HOST:PORT/$reg_name:$reg_port} line=${line//USER/$reg_user} line=${line//@DIGEST/@$2}
  echo "$line"
}
# The platform of the image docker has under a name, against the one
# asked for (the machine's, without --platform).
docker_platform_held() { # VERSION COMMAND
  local image=${2##* } want got
  want=linux/$(dpkg --print-architecture)
  [[ $2 == *"--platform "* ]] && want=${2#*--platform } want=${want%% *}
  got=$(docker_in "$1" docker image inspect --format '{{.Os}}/{{.Architecture}}' "$image") &&
    [ "$got" = "$want" ] || { echo "$1: after '$2', docker has $image for '$got', not $want"; return 1; }
  echo "    (docker has $image for $got)"
}
docker_ran() { # VERSION COMMAND OUT ERR
  cmp -s "$3" tests/expected.txt || { echo "$1: '$2' did not print the text:"; cat "$4"; return 1; }
}
# In the README's order, but COPY --from last: it needs the login, which
# comes with docker's own lines after it.
docker_registry_lines() {
  readme_registry_lines | grep -E '^(docker |sudo install .* /etc/docker/)'
  readme_registry_lines | grep -E '^COPY --from='
}
# Each line on each engine: the login's password on standard input; COPY
# --from built with docker build and run; each run writes the text, and
# after each pull or run docker holds the platform it was asked for.
docker_readme_registry() {
  local lines=() line cmd v digest rc=0 out=$work/docker.out err=$work/docker.err
  mapfile -t lines < <(docker_registry_lines)
  [ ${#lines[@]} -gt 0 ] || { echo "README.md has no docker lines under 'Container images from the registry'"; return 1; }
  digest=sha256:$(sha256sum <"$reg/archive-1.0.0.json" | cut -d' ' -f1)
  for v in "${docker_versions[@]}"; do
    echo "$v:"
    for line in "${lines[@]}"; do
      cmd=$(docker_line "$line" "$digest")
      case $cmd in
      "COPY --from="*)
        printf 'FROM scratch\n%s\nENTRYPOINT ["/usr/bin/to10"]\n' "$cmd" | tee "$docker_user/build/Dockerfile" \
          >"$user_root$user_files/build/Dockerfile" &&
          docker_in "$v" docker build --network none -q -t localhost/to10-ci-copy build >"$out" 2>"$err" &&
          { [ "$v" = bookworm ] || grep -F "$docker_legacy_builder" "$err" >/dev/null; } &&
          docker_in "$v" docker run --rm --pull=never localhost/to10-ci-copy >"$out" 2>"$err" &&
          docker_ran "$v" "$line" "$out" "$err" || { echo "$v: $line, in an image of its own, did not build and run"; cat "$err"; rc=1; }
        echo "  ran: $line (in a Dockerfile, built with docker build and run)"
        continue
        ;;
      "docker login "*) printf '%s\n' "$reg_password" | docker_sh "$v" "$cmd" >"$out" 2>"$err" ;;
      "sudo "*) docker_sh "$v" "${cmd#sudo }" >"$out" 2>"$err" ;;
      *) docker_sh "$v" "$cmd" >"$out" 2>"$err" ;;
      esac || { echo "$v: $line failed:"; cat "$out" "$err"; rc=1; continue; }
      echo "  ran: $line"
      case $cmd in
      "docker login "*)
        grep -x 'Login Succeeded' "$out" >/dev/null && grep -F "$docker_login_warning" "$err" >/dev/null &&
          [ "$(stat -c %a "$(docker_config "$v")/config.json")" = 600 ] || { echo "$v: the login:"; cat "$out" "$err"; rc=1; }
        ;;
      "docker run "*) docker_ran "$v" "$line" "$out" "$err" && docker_platform_held "$v" "$cmd" || rc=1 ;;
      "docker pull "*) docker_platform_held "$v" "$cmd" || rc=1 ;;
      esac
    done
  done
  return $rc
}

# docker takes an image pushed unsigned under to10's path as any other
# (registry_podman_refusals pushed it), which cosign refuses.
docker_unsigned() {
  local v rc=0 out=$work/docker.out err=$work/docker.err refused
  if user_cosign verify --key "$user_files/to10-cosign.pub" --insecure-ignore-tlog=true "$image_ref:unsigned" >/dev/null 2>"$err"; then
    echo "cosign verify took $image_ref:unsigned"
    return 1
  fi
  refused=$(grep -o 'no signatures found.*' "$err" | head -1)
  [ -n "$refused" ] || { cat "$err"; return 1; }
  for v in "${docker_versions[@]}"; do
    docker_in "$v" docker pull -q "$reg_name:$reg_port/ci/to10:unsigned" >/dev/null 2>"$err" &&
      docker_in "$v" docker run --rm "$reg_name:$reg_port/ci/to10:unsigned" >"$out" 2>"$err" &&
      docker_ran "$v" "docker run of the unsigned image" "$out" "$err" || { echo "$v: the unsigned image:"; cat "$err"; rc=1; continue; }
    echo "$v: docker pulled and ran ci/to10:unsigned, which cosign refuses: $refused"
  done
  return $rc
}

# --- The release's archive, as the README has docker users take it, on
# each engine: docker load refuses it with the message the README quotes,
# skopeo puts the images in, and they run.
docker_archive_lines() {
  sed -n '/^### A container image$/,/^### [^#]/{s/^    //p}' README.md | grep -E '^(docker |skopeo copy .* docker-daemon:)'
}
# skopeo reads no DOCKER_HOST, and CI's engines are each on a socket of
# their own, as rootless docker is: the README's line for such a socket
# runs as written, with XDG_RUNTIME_DIR the engine's folder, as a rootless
# user's session has it. A line for the default socket cannot reach them:
# it must be that line without --dest-daemon-host, which runs in its place.
# shellcheck disable=SC2016 # the README's words, not expanded here
docker_rootless_host='--dest-daemon-host unix://$XDG_RUNTIME_DIR/docker.sock '
docker_archive_cmd() { # VERSION LINE, of docker_archive_lines
  local line=$2
  case $line in
  "skopeo copy $docker_rootless_host"*) ;;
  "skopeo copy "*)
    line=${line/#skopeo copy /skopeo copy $docker_rootless_host}
    grep -xF -- "$line" <(docker_archive_lines) >/dev/null ||
      { echo "README.md has no line for a socket of docker's own beside: $2" >&2; return 1; }
    ;;
  *)
    echo "$line"
    return 0
    ;;
  esac
  echo "export XDG_RUNTIME_DIR=$(dirname "$(docker_socket "$1")") && $line"
}
# The image's ID is the digest of the archive's configuration for that
# platform (the machine's, without --platform).
docker_archive_id() { # VERSION COMMAND
  local arch=${2#*--platform linux/} other=() want got
  [ "$arch" = "$2" ] || other=(--override-arch "${arch%% *}")
  want=sha256:$(native skopeo inspect --config --raw "${other[@]}" "oci-archive:$release/$image_archive" | sha256sum | cut -d' ' -f1)
  got=$(docker_in "$1" docker image inspect --format '{{.Id}}' "${2##* }")
  [ "$got" = "$want" ] || { echo "$1: ${2##* } is $got, not the archive's configuration $want"; return 1; }
  echo "    (its ID is the digest of the archive's configuration, ${want:0:19})"
}
docker_archive() {
  local lines=() line cmd v rc=0 out=$work/docker.out err=$work/docker.err
  mapfile -t lines < <(docker_archive_lines)
  [ ${#lines[@]} -gt 0 ] || { echo "README.md has no docker lines under 'A container image'"; return 1; }
  for v in "${docker_versions[@]}"; do
    echo "$v:"
    if docker_in "$v" docker load -i "$image_archive" >"$out" 2>"$err" || ! grep -F "$docker_load_refusal" "$err" >/dev/null; then
      echo "$v: docker load was to fail, saying $docker_load_refusal:"
      cat "$out" "$err"
      rc=1
    else
      echo "  refused: docker load -i $image_archive: $(sed 's/^.*: open /open /' "$err")"
    fi
    for line in "${lines[@]}"; do
      cmd=$(docker_archive_cmd "$v" "$line") || { rc=1; continue; }
      docker_sh "$v" "$cmd" >"$out" 2>"$err" || { echo "$v: $line failed:"; cat "$err"; rc=1; continue; }
      case $line in
      "skopeo copy $docker_rootless_host"* | "docker "*) echo "  ran: $line" ;;
      *) echo "  ran its line for a socket of docker's own, in place of: $line" ;;
      esac
      case $cmd in
      "docker run "*)
        docker_ran "$v" "$line" "$out" "$err" && docker_platform_held "$v" "$cmd" &&
          docker_archive_id "$v" "$cmd" || rc=1
        ;;
      esac
    done
  done
  return $rc
}

# --- Both engines stopped: no process of theirs, no network device, no
# mount, no cgroup, nothing in the machine's folders, nothing in the
# machine's binfmt_misc, and nothing asked of the proxy but the registry.
docker_left() {
  local v rc=0 got
  for v in "${docker_versions[@]}"; do
    docker_stop "$v" || rc=1
  done
  docker_proxy_stop
  got=$(docker_links)
  [ "$got" = "$docker_links_before" ] || { echo "network devices: $(diff <(echo "$docker_links_before") <(echo "$got") | tr '\n' ' ')"; rc=1; }
  got=$(awk '{ print $5 }' /proc/self/mountinfo | grep -F -e "$docker_bookworm" -e "$user_root$docker_trixie")
  [ -z "$got" ] || { echo "mounts: $got"; rc=1; }
  got=$(docker_machine)
  [ "$got" = "$docker_machine_before" ] || { echo "the machine's folders: $(diff <(echo "$docker_machine_before") <(echo "$got") | tr '\n' ' ')"; rc=1; }
  [ -z "$(ls -A /proc/sys/fs/binfmt_misc 2>/dev/null)" ] || { echo "the machine's binfmt_misc: $(ls /proc/sys/fs/binfmt_misc)"; rc=1; }
  # Each container's cgroup went with it: the engines' own are empty.
  local d
  for d in /sys/fs/cgroup/*/"${cgroup_parent#/}"/docker-*; do
    [ ! -d "$d" ] || find "$d" -depth -type d -exec rmdir {} + || { echo "cgroup $d is in use"; rc=1; }
  done
  got=$(grep -v -x -e "listening on .*" -e "CONNECT $reg_name:$reg_port HTTP/1.1" "$docker_proxy_log")
  [ -z "$got" ] || { echo "docker asked the proxy for: $got"; rc=1; }
  [ $rc -eq 0 ] && echo "both engines stopped: no process of theirs, no network device, mount or cgroup left," \
    "nothing in ${docker_machine_paths[*]}, the machine's binfmt_misc empty;" \
    "$(grep -c '^CONNECT' "$docker_proxy_log") connections, all to the registry"
  return $rc
}
