# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of REPO on real servers and of release/mirror (the functions of
# .ci/checks/): nginx (Debian's),
# from release/nginx-site.conf, over HTTPS from a throwaway CA, serving REPO
# as the origin and, from a second root, a mirror that release/mirror feeds
# through an rsync daemon; clients set up with both servers as the README
# says (apt, dnf, zypper and pacman), which go to the origin when the mirror
# is down or lacks a file, and (all but pacman) update and download in a
# loop while a slowed copy brings the mirror from 1.0.1 to 1.0.2; the copy
# killed at each of its steps, then run again; what the command refuses;
# and a mirror left behind past its indexes' validity while the origin is
# renewed, then copied again.

mirror_ci=$work/mirror-ci     # the servers' PKI, configurations and logs
mirror_root=$work/mirror-root # what the mirror's nginx serves: the rsync daemon's module
mirror_module=to10
ca=$mirror_ci/pki/ca.crt
origin_url="" mirror_url="" mirror_dest=""
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# --- nginx: the tree's site, with CI's address, name, certificate and root
# put in the six lines that name them (nginx_site: nothing else changes),
# inside an nginx.conf of CI's own (its logs, pid and temporary folders in
# the server's folder, nothing in /var). The log gives each request's time,
# status, path and ETag, which tells the version of a file served, and the
# user agent, which tells the clients apart.
declare -A nginx_pid=() nginx_port=()
nginx_site() { # PORT ROOT
  sed -e "s|^\\( *\\)listen 443 ssl;\$|\\1listen 127.0.0.1:$1 ssl;|" -e '/^ *listen \[::\]:443 ssl;$/d' \
    -e 's|^\( *\)server_name to10\.example\.org;$|\1server_name 127.0.0.1;|' \
    -e "s|^\\( *\\)ssl_certificate /etc/ssl/to10/fullchain\\.pem;\$|\\1ssl_certificate $mirror_ci/pki/server.crt;|" \
    -e "s|^\\( *\\)ssl_certificate_key /etc/ssl/to10/privkey\\.pem;\$|\\1ssl_certificate_key $mirror_ci/pki/server.key;|" \
    -e "s|^\\( *\\)root /srv/to10;\$|\\1root $2;|" release/nginx-site.conf
}
nginx_start() { # NAME ROOT: on the port NAME had before, if it had one
  local d=$mirror_ci/nginx-$1 port
  port=${nginx_port[$1]:-$(free_port)}
  mkdir -p "$d/temp" && nginx_site "$port" "$2" >"$d/site.conf" || return 1
  [ "$(diff release/nginx-site.conf "$d/site.conf" | grep -c '^<')" = 6 ] ||
    { echo "release/nginx-site.conf no longer has the six lines CI changes:"; diff release/nginx-site.conf "$d/site.conf"; return 1; }
  cat >"$d/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/error.log info;
events { worker_connections 256; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    log_format ci '\$msec \$status \$request_method \$uri \$sent_http_etag "\$http_user_agent"';
    access_log $d/access.log ci;
    client_body_temp_path $d/temp/body;
    proxy_temp_path $d/temp/proxy;
    fastcgi_temp_path $d/temp/fastcgi;
    uwsgi_temp_path $d/temp/uwsgi;
    scgi_temp_path $d/temp/scgi;
    include $d/site.conf;
}
EOF
  nginx -p "$d" -e "$d/error.log" -c "$d/nginx.conf" </dev/null >"$d/nginx.out" 2>&1 &
  nginx_pid[$1]=$! nginx_port[$1]=$port
  local tries code
  for tries in $(seq 100); do
    code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$ca" "https://127.0.0.1:$port/" 2>/dev/null)
    [ "$code" != 000 ] && break
    sleep 0.05
  done
  [ "$code" != 000 ] || { echo "nginx ($1) does not answer"; cat "$d/nginx.out" "$d/error.log"; return 1; }
  listening_only "${nginx_pid[$1]}" "127.0.0.1:$port" "nginx ($1)" &&
    echo "nginx ($1) $(nginx -v 2>&1 | sed 's|.*/||') on https://127.0.0.1:$port, serving $2"
}
nginx_stop() { # NAME
  local pid=${nginx_pid[$1]:-}
  [ -z "$pid" ] || { kill "$pid" && wait "$pid"; } 2>/dev/null
  nginx_pid[$1]=""
}
# PID listens on ADDRESS and nowhere else.
listening_only() { # PID ADDRESS WHO
  local listening
  listening=$(ss -ltnpH | grep "pid=$1," | awk '{ print $4 }' | sort -u | tr '\n' ' ')
  [ "$listening" = "$2 " ] || { echo "$3 listens on: $listening"; return 1; }
}

# --- The rsync daemon, Debian's, as root on 127.0.0.1: a module for the
# mirror's root and one for the kill test, which only the login rsync_user
# may write, as MAINTAINING.md has it, and one for a folder that holds
# something else. The password is
# made here, held in a variable and given to rsync in RSYNC_PASSWORD alone;
# the daemon's secrets file, which must hold it, is on a tmpfs of its own.
# With no chroot the daemon would rewrite the links it is sent unless told
# not to (munge symlinks).
rsyncd_pid=""
rsync_user=to10ci
rsync_secret=$mirror_ci/rsyncd-secret
rsyncd_start() {
  local d=$mirror_ci/rsyncd port tries
  port=$(free_port)
  mkdir -p "$d" "$mirror_root" "$rsync_secret" && mount -t tmpfs -o size=1m,mode=700 to10-ci-secret "$rsync_secret" || return 1
  RSYNC_PASSWORD=$(secret)
  export RSYNC_PASSWORD
  (umask 077 && printf '%s:%s\n' "$rsync_user" "$RSYNC_PASSWORD" >"$rsync_secret/secrets") || return 1
  # module NAME PATH [login]: a writable module, for CI's login alone if asked.
  module() {
    printf '[%s]\n    path = %s\n    read only = no\n    uid = root\n    gid = root\n' "$1" "$2"
    [ -z "${3:-}" ] || printf '    auth users = %s\n    secrets file = %s\n' "$rsync_user" "$rsync_secret/secrets"
    printf '    hosts allow = 127.0.0.1\n'
  }
  {
    printf 'use chroot = no\nmunge symlinks = no\nlog file = %s\n' "$d/rsyncd.log"
    module "$mirror_module" "$mirror_root" login
    module killed "$work/mirror-killed-daemon" login
    module other "$work/refused-other"
  } >"$d/rsyncd.conf"
  rsync --daemon --no-detach --address=127.0.0.1 --port="$port" --config="$d/rsyncd.conf" </dev/null >"$d/out" 2>&1 &
  rsyncd_pid=$!
  for tries in $(seq 100); do
    rsync "rsync://127.0.0.1:$port/" 2>/dev/null | grep -q "^$mirror_module\b" && break
    sleep 0.05
  done
  mirror_dest=rsync://$rsync_user@127.0.0.1:$port/$mirror_module
  rsync --list-only "$mirror_dest/" >/dev/null 2>"$d/list.err" || { cat "$d/out" "$d/list.err"; return 1; }
  # Without the password, or with another, the module is refused.
  local without other
  # (with no terminal to ask on)
  without=$(env -u RSYNC_PASSWORD setsid -w rsync --list-only "$mirror_dest/" 2>&1 </dev/null)
  other=$(RSYNC_PASSWORD=$(secret) setsid -w rsync --list-only "$mirror_dest/" 2>&1 </dev/null)
  [[ $without == *"auth failed on module $mirror_module"* ]] && [[ $other == *"auth failed on module $mirror_module"* ]] ||
    { echo "the module without its password: $without; with another: $other"; return 1; }
  listening_only "$rsyncd_pid" "127.0.0.1:$port" "the rsync daemon" &&
    echo "rsync $(rsync --version | awk 'NR == 1 { print $3 }') --daemon on 127.0.0.1:$port: module $mirror_module," \
      "$mirror_root, for $rsync_user alone (refused without its password and with another)"
}

# What a folder serves, of the two states OLD and NEW (.ci/lib/served.py).
served() { # FOLDER OLD NEW
  /usr/bin/python3 .ci/lib/served.py "$@"
}
# Whether every index it serves is STATE's (old or new), whole.
served_as() { # FOLDER OLD NEW STATE
  local out
  out=$(served "$1" "$2" "$3") && [ -n "$out" ] && ! grep -qv ": $4\$" <<<"$out"
}
# Each file's Cache-Control, and whether a link was followed: PATH :: what
# the header must hold.
mirror_headers=(
  "apt/dists/stable/InRelease :: no-cache"
  "rpm/repodata/repomd.xml :: no-cache"
  "keyring/SHA256SUMS :: no-cache"
  "releases/1.0.1/SHA256SUMS.asc :: no-cache"
  "to10.sources :: no-cache"
  "to10-unattended-upgrades.conf :: no-cache"
  "apt/pool/main/t/to10/to10_1.0.1_$(dpkg --print-architecture).deb :: public, max-age=31536000, immutable"
  "releases/1.0.1/to10-1.0.1.tar.gz :: public, max-age=31536000, immutable"
  "rpm/to10-1.0.1-1.$(uname -m).rpm :: public, max-age=86400"
)

# The origin serves REPO; the mirror gets 1.0.0 and 1.0.1 through the
# daemon, and serves them.
mirror_servers() {
  rm -rf "$mirror_ci" "$mirror_root" && mkdir -p "$mirror_ci" || return 1
  # For 1000 days: clients whose clock faketime moves on still take it.
  throwaway_pki "$mirror_ci/pki" 1000 && nginx_start origin "$repo" && rsyncd_start && nginx_start mirror "$mirror_root" ||
    return 1
  # apt takes servers of one host name for one (it gives up on all once one
  # is down): the mirror is localhost, the origin 127.0.0.1.
  origin_url=https://127.0.0.1:${nginx_port[origin]} mirror_url=https://localhost:${nginx_port[mirror]}
  release/mirror "$repo_101" "$mirror_dest" && served_as "$mirror_root" "$repo_101" "$repo" old ||
    { served "$mirror_root" "$repo_101" "$repo"; return 1; }
  echo "the mirror serves 1.0.1's REPO"
  local line path want got by_hash primary rc=0
  by_hash=$(cd "$mirror_root" && find -L apt/dists/stable/main/binary-amd64/by-hash/SHA256/ -type f | head -1)
  primary=$(cd "$mirror_root" && find -L rpm/repodata/ -name '*-primary.xml.gz' | head -1)
  for line in "${mirror_headers[@]}" "$by_hash :: public, max-age=31536000, immutable" \
    "$primary :: public, max-age=31536000, immutable"; do
    path=${line%% :: *} want=${line#* :: }
    got=$(curl -fsS --cacert "$ca" -D - -o "$mirror_ci/got" "$mirror_url/$path" | tr -d '\r' | sed -n 's/^cache-control: //Ip')
    if [ "$got" != "$want" ] || ! cmp -s "$mirror_ci/got" "$repo_101/$path"; then
      echo "$path: Cache-Control '$got', not '$want', or not REPO's bytes"
      rc=1
    fi
  done
  [ $rc = 0 ] && echo "Cache-Control as release/nginx-site.conf says, links followed, for ${#mirror_headers[@]} paths and a by-hash and a repodata file"
  # Revalidated: asked again with its ETag, InRelease is not sent again.
  local etag
  etag=$(curl -fsS --cacert "$ca" -I "$mirror_url/apt/dists/stable/InRelease" | tr -d '\r' | sed -n 's/^etag: //Ip')
  got=$(curl -sS --cacert "$ca" -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "$mirror_url/apt/dists/stable/InRelease")
  [ -n "$etag" ] && [ "$got" = 304 ] || { echo "InRelease asked again with its ETag $etag: $got, not 304"; return 1; }
  echo "InRelease asked again with its ETag: 304"
  # The origin serves REPO itself.
  curl -fsS --cacert "$ca" "$origin_url/apt/dists/stable/InRelease" | cmp - "$repo/apt/dists/stable/InRelease" && return $rc
}

# --- Clients with both servers, as the README says: its set-up from the
# origin, BASE, then its lines for more than one server, the mirror first.
# CI's own, beside them: the throwaway CA where each client looks for the
# CAs it trusts (apt's CaInfo; dnf's and zypper's /etc/ssl/certs, the root's
# in their namespace; pacman's curl's, in its root), apt's user agent,
# which tells the apt clients apart in the servers' logs, and the
# /etc/hosts a system has, for localhost.
# Each entry: NAME KIND [nobyhash]. The pacman clients are set up and fall
# back as the others do, and are left behind with them, but take no part
# in the rounds of a copy, which read apt's and RPM's indexes.
mirror_clients=(
  "m-apt-bookworm apt-bookworm" "m-apt-trixie apt-trixie"
  "m-apt-bookworm-nobyhash apt-bookworm nobyhash" "m-apt-trixie-nobyhash apt-trixie nobyhash"
  "m-dnf dnf" "m-zypper zypper"
)
mirror_pacman_clients=("m-pacman-bookworm pacman-bookworm" "m-pacman-trixie pacman-trixie")
readme_servers_lines() { # KIND: the README's lines for that kind, as written
  local pattern=/etc/zypp/
  case $1 in apt-*) pattern=/etc/apt/ ;; dnf) pattern=/etc/yum.repos.d/ ;; pacman-*) pattern=/etc/pacman.conf ;; esac
  readme_section 'More than one server' | grep -F -- "$pattern"
}
readme_servers_run() { # NAME KIND: those lines, with MIRROR and BASE, sudo dropped, into the root
  local root=$clients/$1 line lines=() want=2
  mkdir -p "$root/etc/ssl/certs" && cp "$ca" "$root/etc/ssl/certs/ca-certificates.crt" &&
    ln -sf ca-certificates.crt "$root/etc/ssl/certs/$(openssl x509 -hash -noout -in "$ca").0" || return 1
  case $2 in
  apt-*)
    [ -e "$root/etc/hosts" ] || echo '127.0.0.1 localhost' >"$root/etc/hosts" || return 1
    printf 'Acquire::https::CaInfo "/etc/ssl/certs/ca-certificates.crt";\nAcquire::http::User-Agent "to10-ci %s";\n' "$1" \
      >"$root/etc/apt/apt.conf.d/00to10-ci" || return 1
    ;;
  pacman-*)
    # One line: the section is in pacman.conf already.
    want=1
    [ -e "$root/etc/hosts" ] || echo '127.0.0.1 localhost' >"$root/etc/hosts" || return 1
    ;;
  esac
  mapfile -t lines < <(readme_servers_lines "$2")
  [ ${#lines[@]} = "$want" ] || { echo "README.md gives ${#lines[@]} lines for $2 under More than one server, not $want"; return 1; }
  for line in "${lines[@]}"; do
    line=${line//sudo /} line=${line//MIRROR/$mirror_url} line=${line//BASE/$origin_url}
    line=${line// \/etc\// $root/etc/}
    eval "$line" >/dev/null || { echo "failed: $line"; return 1; }
  done
}
mirror_setup() { # NAME KIND
  readme_servers=readme_servers_run url=$origin_url CURL_CA_BUNDLE=$ca readme_setup "$1" "$2" "$key"
}
# A client's requests in a server's log (NAME's user agent). pacman's
# names its version, which tells 6.0 from 7.0: one client of each at a time.
agent_of() { # NAME KIND
  case $2 in
  apt-*) echo "to10-ci $1" ;;
  dnf) echo libdnf ;;
  zypper) echo ZYpp ;;
  pacman-*) chroot "$work/$2" pacman --version | sed -n 's|^.* Pacman v\([^ ]*\) .*$|pacman/\1|p' ;;
  esac
}
# A client's lines of a server's log: its user agent, whole or then a space.
requests_of() { # NAME KIND LOG
  local agent
  agent=$(agent_of "$1" "$2")
  grep -F -e "\"$agent\"" -e "\"$agent " "$3"
}

# FUNCTION NAME KIND EXTRA for every client at once, each with a log of its
# own: the last line of each that worked, the end of each that failed. The
# folders that dnf's namespace binds over are made first, here, and not by
# the clients at once (in the file's overlay of /etc).
each_client() { # FUNCTION
  local entry name kind extra pids=() names=() i rc=0 log
  machine_folder /etc/pki/rpm-gpg && machine_folder /etc/yum.repos.d && machine_folder /etc/zypp/repos.d || return 1
  for entry in "${mirror_clients[@]}"; do
    read -r name kind extra <<<"$entry"
    "$1" "$name" "$kind" "$extra" >"$work/$1-$name.log" 2>&1 &
    pids+=($!) names+=("$name")
  done
  for i in "${!pids[@]}"; do
    log=$work/$1-${names[i]}.log
    if wait "${pids[i]}"; then
      tail -1 "$log"
    else
      echo "${names[i]}:"
      tail -25 "$log"
      rc=1
    fi
  done
  dnf_stop_agents
  return $rc
}

# Set up as the README says, then installed from the mirror: its newest,
# 1.0.1, not the origin's, with no request to the origin.
mirror_client() { # NAME KIND EXTRA
  local m o
  mirror_setup "$1" "$2" || return 1
  [ "$3" != nobyhash ] || echo 'Acquire::By-Hash "no";' >"$clients/$1/etc/apt/apt.conf.d/00to10-ci-nobyhash" || return 1
  m=$(requests_of "$1" "$2" "$mirror_ci/nginx-mirror/access.log" | wc -l)
  o=$(requests_of "$1" "$2" "$mirror_ci/nginx-origin/access.log" | wc -l)
  [ "$(client_version "$1" "$2")" = 1.0.1 ] && client_runs "$1" && [ "$m" != 0 ] && [ "$o" = 0 ] ||
    { echo "to10 '$(client_version "$1" "$2")' installed, $m requests to the mirror and $o to the origin"; return 1; }
  echo "$1: to10 1.0.1 installed from the mirror ($m requests, none to the origin)${3:+, then Acquire::By-Hash \"no\"}"
}
mirror_set_up() {
  local mirror_clients=("${mirror_clients[@]}" "${mirror_pacman_clients[@]}")
  each_client mirror_client || return 1
  # The rpm roots' to10.repo stays theirs on upgrades of to10-release.
  rpm --root "$clients/m-dnf" -q --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' to10-release |
    grep -x 'cn /etc/yum.repos.d/to10.repo'
}

# What a client does in a round, as its users do: an update (apt's from
# fresh lists, dnf's and zypper's reading the metadata again), and the
# download of the newest to10 (apt's and zypper's whatever is installed;
# dnf's when it is newer than the one installed). apt exits 0 when an index
# could not be fetched, so its messages fail the step too.
mirror_update() { # NAME KIND TIME LOG
  local rc
  case $2 in apt-*) rm -rf "$clients/$1/var/lib/apt/lists/"* ;; esac
  client_do "$1" "$2" "$3" update >"$4" 2>&1
  rc=$?
  case $2 in apt-*) ! grep -E '^(W|E): |^Err:' "$4" >/dev/null || rc=1 ;; esac
  return $rc
}
mirror_download() { # NAME KIND TIME LOG
  local root=$clients/$1 rc
  case $2 in
  apt-*) client_apt "$1" "$3" clean && client_apt "$1" "$3" install -d --reinstall to10 ;;
  dnf) rm -rf "$root"/var/cache/dnf/*/packages && client_dnf "$1" "$3" upgrade --downloadonly to10 ;;
  zypper) rm -rf "$root/var/cache/zypp/packages" && client_zypper "$1" "$3" download to10 ;;
  pacman-*) rm -rf "$root"/var/cache/pacman/pkg/* && client_pacman "$1" "$3" -Sw to10 ;;
  esac >"$4" 2>&1
  rc=$?
  case $2 in apt-*) ! grep -E '^(W|E): |^Err:' "$4" >/dev/null || rc=1 ;; esac
  return $rc
}
# The version a client's download step fetched, from the servers' logs.
fetched_version() { # NAME KIND LOG
  requests_of "$@" | awk '$2 == 200 { print $4 }' |
    sed -n 's#.*/to10[-_]\([0-9.]*\)[-_].*\.\(deb\|rpm\|pkg\.tar\.zst\)$#\1#p' | sort -uV | tail -1
}

# The mirror stopped: every client updates and downloads, from the origin
# (1.0.2). The mirror back, still at 1.0.1, lacks 1.0.2's packages, which
# the clients' indexes now name: each downloads them from the origin.
mirror_down() { # NAME KIND EXTRA
  local start=$SECONDS took
  mirror_update "$1" "$2" now "$work/$1.update" || { cat "$work/$1.update"; return 1; }
  took=$((SECONDS - start))
  mirror_download "$1" "$2" now "$work/$1.download" || { cat "$work/$1.download"; return 1; }
  [ "$(fetched_version "$1" "$2" "$mirror_ci/nginx-origin/access.log")" = 1.0.2 ] ||
    { echo "not 1.0.2 from the origin"; return 1; }
  echo "$1: the mirror down, updated from the origin in $took s and downloaded 1.0.2 from it"
}
mirror_lacks() { # NAME KIND EXTRA
  mirror_download "$1" "$2" now "$work/$1.download" || { cat "$work/$1.download"; return 1; }
  requests_of "$1" "$2" "$mirror_ci/nginx-mirror/access.log" | grep '^[^ ]* 404 ' &&
    [ "$(fetched_version "$1" "$2" "$mirror_ci/nginx-origin/access.log")" = 1.0.2 ] ||
    { echo "not 1.0.2 from the origin after a 404 from the mirror"; return 1; }
  echo "$1: the mirror without 1.0.2 (404), downloaded it from the origin"
}
mirror_fallback() {
  local mirror_clients=("${mirror_clients[@]}" "${mirror_pacman_clients[@]}")
  nginx_stop mirror && : >"$mirror_ci/nginx-origin/access.log" && each_client mirror_down || return 1
  nginx_start mirror "$mirror_root" >/dev/null && : >"$mirror_ci/nginx-origin/access.log" &&
    : >"$mirror_ci/nginx-mirror/access.log" && each_client mirror_lacks
}

# --- The loop. While release/mirror brings the mirror from 1.0.1 to 1.0.2
# through the daemon, slowed, each client does round after round (an update,
# then a download) until mirror_rounds_after rounds have begun after the
# copy ended, so that it has seen the new state whatever its speed; or, if
# the copy never ends, until the copy's own limit and a minute more have
# passed. .ci/lib/rounds.py then reads the rounds with the servers' logs: in
# each round, the versions of the files whose content changes that the
# client read, told by their ETags (what nginx makes of a file's time and
# size, which rsync keeps).
mirror_rounds_after=3
mirror_copy_limit=300
mirror_bwlimit=20
mirror_loop_client() { # NAME KIND OUT DONE
  local n=0 t0 u d after=0 deadline=$((SECONDS + mirror_copy_limit + 60))
  while [ "$after" -lt $mirror_rounds_after ] && [ $SECONDS -lt $deadline ]; do
    n=$((n + 1))
    [ ! -e "$4" ] || after=$((after + 1))
    t0=$EPOCHREALTIME
    mirror_update "$1" "$2" now "$3.$n.update"
    u=$?
    mirror_download "$1" "$2" now "$3.$n.download"
    d=$?
    echo "$1 $n $t0 $EPOCHREALTIME $u $d" >>"$3"
  done
}
# ETag STATE of each file whose content changes: OLD's, then NEW's.
mirror_etags() { # OLD NEW
  local f tree label arch
  arch=$(dpkg --print-architecture)
  for label in old new; do
    tree=$1
    [ "$label" = old ] || tree=$2
    for f in apt/dists/stable/InRelease apt/dists/stable/Release apt/dists/stable/Release.gpg \
      "apt/dists/stable/main/binary-$arch/Packages" "apt/dists/stable/main/binary-$arch/Packages.gz" \
      rpm/repodata/repomd.xml rpm/repodata/repomd.xml.asc; do
      printf '/%s "%x-%x" %s\n' "$f" "$(stat -c %Y "$tree/$f")" "$(stat -c %s "$tree/$f")" "$label"
    done
  done
}
mirror_during_copy() {
  local d=$work/rounds entry name kind pids=() rc=0 start=$SECONDS
  rm -rf "$d" && mkdir -p "$d" || return 1
  : >"$mirror_ci/nginx-mirror/access.log" && : >"$mirror_ci/nginx-origin/access.log" || return 1
  for entry in "${mirror_clients[@]}"; do
    read -r name kind _ <<<"$entry"
    printf '%s\t%s\n' "$name" "$(agent_of "$name" "$kind")" >>"$d/agents"
    mirror_loop_client "$name" "$kind" "$d/$name" "$d/done" &
    pids+=($!)
  done
  timeout "$mirror_copy_limit" release/mirror --bwlimit="$mirror_bwlimit" "$repo" "$mirror_dest" >"$d/copy.log" 2>&1 || rc=1
  touch "$d/done"
  echo "release/mirror --bwlimit=$mirror_bwlimit: $((SECONDS - start)) s"
  sed 's/^/  /' "$d/copy.log"
  wait "${pids[@]}"
  dnf_stop_agents
  mirror_etags "$repo_101" "$repo" >"$d/etags"
  local files=()
  for entry in "${mirror_clients[@]}"; do files+=("$d/${entry%% *}"); done
  /usr/bin/python3 .ci/lib/rounds.py --agents "$d/agents" --etags "$d/etags" --mirror "$mirror_ci/nginx-mirror/access.log" \
    --origin "$mirror_ci/nginx-origin/access.log" --trees "$repo_101" "$repo" "${files[@]}" || rc=1
  served "$mirror_root" "$repo_101" "$repo" && return $rc
}

# --- A round split by the switch, made on purpose: the mirror at 1.0.2
# serves 1.0.1's InRelease and 1.0.1's signature of repomd.xml, as a client
# that read those just before the switch and the rest just after meets them.
# apt with by-hash goes on (InRelease names its indexes by content, which
# the mirror keeps); apt without it and dnf fail that update, with their own
# message; zypper goes on from the origin. With the mirror's own files back,
# every client updates.
mirror_split_client() { # NAME KIND EXTRA
  local log=$work/$1.split status want
  case $2 in zypper) client_zypper "$1" now refresh -f >"$log" 2>&1 ;; *) mirror_update "$1" "$2" now "$log" ;; esac
  status=$?
  case $2:$3 in
  apt-*:nobyhash) want="File has unexpected size" ;;
  dnf:) want="repomd.xml GPG signature verification error" ;;
  *) want="" ;;
  esac
  if [ -n "$want" ]; then
    [ $status != 0 ] && grep -F -- "$want" "$log" >/dev/null || { echo "exited $status, and was to say: $want"; cat "$log"; return 1; }
    echo "$1: split, the update failed: $(grep -F -m1 -- "$want" "$log" | sed 's/^ *//' | cut -c1-120)"
  elif [ $status != 0 ]; then
    cat "$log"
    return 1
  elif [ "$2" = zypper ]; then
    requests_of "$1" "$2" "$mirror_ci/nginx-origin/access.log" | grep -q ' GET /rpm/repodata/repomd.xml.asc ' ||
      { echo "zypper's refresh worked without the origin's repomd.xml.asc"; return 1; }
    echo "$1: split, the update went on from the origin"
  elif [ "$(chroot "$clients/$1" apt-cache policy to10 | sed -n 's/^ *Candidate: //p')" != 1.0.1 ]; then
    echo "the update worked, but not from 1.0.1's InRelease"
    return 1
  else
    echo "$1: split, the update worked, from 1.0.1's InRelease"
  fi
}
mirror_split_again() { # NAME KIND EXTRA
  mirror_update "$1" "$2" now "$work/$1.split" || { cat "$work/$1.split"; return 1; }
  echo "$1: the mirror whole again, the update worked"
}
mirror_split() {
  local stable=$mirror_root/apt/dists/stable repodata=$mirror_root/rpm/repodata keep=$work/split-keep rc=0
  rm -rf "$keep" && mkdir "$keep" && cp -p "$stable/InRelease" "$repodata/repomd.xml.asc" "$keep/" &&
    cp -p "$repo_101/apt/dists/stable/InRelease" "$stable/InRelease" &&
    cp -p "$repo_101/rpm/repodata/repomd.xml.asc" "$repodata/repomd.xml.asc" && : >"$mirror_ci/nginx-origin/access.log" ||
    return 1
  each_client mirror_split_client || rc=1
  cp -p "$keep/InRelease" "$stable/InRelease" && cp -p "$keep/repomd.xml.asc" "$repodata/repomd.xml.asc" &&
    served "$mirror_root" "$repo_101" "$repo" >/dev/null && each_client mirror_split_again || rc=1
  return $rc
}

# --- The copy killed (SIGKILL, its whole process group) once K of its
# changes in the destination are done: each rename of a file or link into
# place, and each removal, by rsync, held back a little so that the kill
# falls between two. The destination is a local folder, where strace sees
# rsync's receiver. After each kill it serves 1.0.1 or 1.0.2 (each of apt
# and RPM), and the same command run again completes the copy to the bytes
# of one never stopped.
copy_ops=(rename renameat renameat2 unlink unlinkat rmdir)
# The changes done, in the order done: "TIME OP NAME" a line, NAME the last
# argument that names a file. Only rsync's: a trace with an execve of
# anything else (rm, removing the command's temporary folder) is not one.
copy_changes() { # TRACES
  local f
  for f in "$1"/trace.*; do
    [ -f "$f" ] || continue
    ! grep -q 'execve(' "$f" || grep -q 'execve("/usr/bin/rsync"' "$f" || continue
    grep -E "^[0-9.]+ ($(IFS='|'; echo "${copy_ops[*]}"))\\(.* = 0( \\(DELAYED\\))?\$" "$f"
  done | sed -E 's/^([0-9.]+) ([a-z0-9]+)\(.*"([^"]*)"[^"]*$/\1 \2 \3/' | sort -n
}
# While the copy runs, the changes so far are rsync's alone, counted fast:
# by grep a file at a time, since a call that is still held back has its
# line begun and not ended.
copy_count() { # TRACES
  grep -hE "^[0-9.]+ ($(IFS='|'; echo "${copy_ops[*]}"))\\(.* = 0( \\(DELAYED\\))?\$" "$1"/trace.* 2>/dev/null | wc -l
}
killed_copy() { # K DEST
  local log=$work/copy-strace pid
  rm -rf "$log" "$2" && mkdir "$log" && cp -a "$work/mirror-killed-from" "$2" || return 1
  # Its temporary folder, which a kill leaves, in CI's.
  mkdir -p "$work/tmp" || return 1
  TMPDIR=$work/tmp setsid strace -f -ff -qq -ttt -o "$log/trace" -e trace="execve,$(IFS=,; echo "${copy_ops[*]}")" \
    -e inject="$(IFS=,; echo "${copy_ops[*]}")":delay_enter=15000 \
    release/mirror "$repo" "$2" >"$work/copy-killed.log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$(copy_count "$log")" -ge "$1" ]; then
      kill -KILL -- "-$pid"
      break
    fi
    sleep 0.002
  done
  wait "$pid" 2>/dev/null
}
# The step a change belongs to, for this copy from 1.0.1 to 1.0.2: 4 a
# removal, 3 apt/dists/stable, 2 the links rpm/repodata and
# pacman/databases and 1.0.2's SHA256SUMS and its signature, 1 any other.
change_step() { # "TIME OP NAME"
  case $1 in
  *" unlink "* | *" unlinkat "* | *" rmdir "*) echo 4 ;;
  *" stable") echo 3 ;;
  *" repodata" | *" databases" | *" SHA256SUMS" | *" SHA256SUMS.asc") echo 2 ;;
  *) echo 1 ;;
  esac
}
mirror_killed() {
  local dest=$work/mirror-killed whole changes=() steps=() total i s k rc=0 status count landed served_now
  rm -rf "$work/mirror-killed-from" && release/mirror "$repo_101" "$work/mirror-killed-from" >/dev/null || return 1
  killed_copy 1000000 "$dest"
  whole=$(snapshot "$dest")
  mapfile -t changes < <(copy_changes "$work/copy-strace")
  total=${#changes[@]}
  served "$dest" "$repo_101" "$repo" >/dev/null && [ "$total" -gt 0 ] ||
    { echo "the traced copy did not complete ($total changes)"; cat "$work/copy-killed.log"; return 1; }
  # Its changes come in the order of its steps, each step's together.
  local -A first=() last=()
  for i in "${!changes[@]}"; do
    s=$(change_step "${changes[i]}")
    steps+=("$s")
    [ -n "${first[$s]:-}" ] || first[$s]=$((i + 1))
    last[$s]=$((i + 1))
  done
  [ "$(printf '%s\n' "${steps[@]}" | uniq | tr -d '\n')" = 1234 ] ||
    { echo "the copy's changes are not in the order of its steps:"; paste <(printf '%s\n' "${steps[@]}") <(printf '%s\n' "${changes[@]}"); return 1; }
  echo "an uninterrupted copy makes $total changes in the order of its steps: 1 to $((first[2] - 1)), 2 to" \
    "$((first[3] - 1)), 3 at ${first[3]}, 4 from ${first[4]}"
  # Killed after the first and the last change of steps 1 to 3, and the
  # middle one of step 1; after the first and the middle one of step 4.
  local points=() covered=" "
  for s in 1 2 3; do points+=("${first[$s]}" "${last[$s]}"); done
  points+=($(((first[1] + last[1]) / 2)) "${first[4]}" $(((first[4] + last[4]) / 2)))
  # A kill that lands after another change than K (the next one can come
  # before it) is checked all the same, and K is tried again, at most three
  # times, until one lands in K's step.
  local tries
  for k in $(printf '%s\n' "${points[@]}" | sort -nu); do
    for tries in 1 2 3; do
      killed_copy "$k" "$dest"
      status=$?
      count=$(copy_changes "$work/copy-strace" | wc -l)
      landed=${steps[count - 1]:-0}
      served_now=$(served "$dest" "$repo_101" "$repo" | tr '\n' ' ')
      local served_status=${PIPESTATUS[0]}
      if [ $status -ne 137 ] || [ "$count" = 0 ] || [ "$count" -ge "$total" ]; then
        echo "killed after $k changes: exited $status after $count"
        rc=1
      elif [ "$served_status" != 0 ]; then
        echo "killed after $count changes (step $landed, ${changes[count - 1]##* }): $served_now"
        rc=1
      elif ! release/mirror "$repo" "$dest" >"$work/copy-again.log" 2>&1 || [ "$(snapshot "$dest")" != "$whole" ]; then
        echo "killed after $count changes (step $landed): a second run did not complete it"
        cat "$work/copy-again.log"
        rc=1
      else
        echo "killed after $count of $total changes (step $landed, ${changes[count - 1]##* }): serves ${served_now% }; run again: whole"
        covered+="$landed "
      fi
      [ "$landed" != "${steps[k - 1]}" ] || break
    done
  done
  for s in 1 2 3 4; do
    [[ $covered == *" $s "* ]] || { echo "no kill fell in step $s"; rc=1; }
  done
  # Through the daemon, slowed, killed once 1.0.2's first file is in: the
  # daemon's side ends with it, and leaves the old state, which a second
  # run completes.
  local daemon_dest=$work/mirror-killed-daemon pid
  rm -rf "$daemon_dest" && cp -a "$work/mirror-killed-from" "$daemon_dest" || return 1
  TMPDIR=$work/tmp setsid release/mirror --bwlimit=20 "$repo" "${mirror_dest%/*}/killed" >"$work/copy-killed.log" 2>&1 &
  pid=$!
  for i in $(seq 600); do
    [ -z "$(ls -A "$daemon_dest/releases/1.0.2" 2>/dev/null)" ] || break
    sleep 0.05
  done
  kill -KILL -- "-$pid"
  wait "$pid" 2>/dev/null
  status=$?
  served_now=$(served "$daemon_dest" "$repo_101" "$repo" | tr '\n' ' ')
  if [ $status != 137 ] || ! served_as "$daemon_dest" "$repo_101" "$repo" old; then
    echo "through the daemon, killed in step 1: exited $status, serves $served_now"
    rc=1
  elif ! release/mirror "$repo" "${mirror_dest%/*}/killed" >"$work/copy-again.log" 2>&1 ||
    [ "$(snapshot "$daemon_dest")" != "$whole" ]; then
    echo "through the daemon, killed in step 1: a second run did not complete it"
    cat "$work/copy-again.log"
    rc=1
  else
    echo "through the daemon, killed once releases/1.0.2 had a file: serves ${served_now% }; run again: whole"
  fi
  return $rc
}

# --- What release/mirror refuses, each leaving every destination as it
# was: what is tried :: REPO :: the destinations :: what it says. $other is
# a folder that holds something else, which the daemon's module other
# serves too; $new is a folder that no refusal may make.
mirror_refusals_table=(
  "a folder that holds something else :: \$repo :: \$other :: holds something other than a to10 repository"
  "a module that holds something else :: \$repo :: \$other_dest :: holds something other than a to10 repository"
  "one of two destinations holds something else :: \$repo :: \$new \$other :: holds something other than a to10 repository"
  "a REPO that is not a to10 repository :: \$other :: \$new :: is not a to10 repository"
  "REPO itself :: \$repo :: \$repo/apt :: is REPO or inside it"
  "a folder that holds REPO :: \$repo :: \$work :: holds REPO"
  "a PATH that climbs :: \$repo :: host:srv/../etc :: cannot read 'host:srv/../etc' as [USER@]HOST:PATH"
  "a host that ssh would take for an option :: \$repo :: -oProxyCommand=true:x :: cannot read '-oProxyCommand=true:x'"
  "a user that ssh would take for an option :: \$repo :: -lroot@host:x :: cannot read '-lroot@host:x'"
  "a PATH that the remote rsync would take for an option :: \$repo :: host:--delete :: cannot read 'host:--delete'"
  "a daemon address without a module :: \$repo :: rsync://127.0.0.1 :: cannot read 'rsync://127.0.0.1' as rsync://"
  "a daemon PATH with a space :: \$repo :: 'rsync://127.0.0.1/to10/a b' :: cannot read 'rsync://127.0.0.1/to10/a b'"
)
mirror_refusals() {
  local other=$work/refused-other new=$work/refused-new other_dest=rsync://${mirror_dest#*@}
  other_dest=${other_dest%/*}/other
  local line name from list to=() message before log=$work/mirror-refused.log rc=0
  rm -rf "$other" "$new" && mkdir -p "$other" && echo "another site" >"$other/index.html" || return 1
  for line in "${mirror_refusals_table[@]}"; do
    name=${line%% :: *} from=${line#* :: } message=${from#* :: }
    from=${from%% :: *} list=${message%% :: *} message=${message#* :: }
    eval "from=$from to=($list)"
    before=$(snapshots "$mirror_root" "$other")
    release/mirror "$from" "${to[@]}" >"$log" 2>&1
    refusal_held "$name" $? "$message" "$log" "$before" "$mirror_root" "$other" || rc=1
    [ ! -e "$new" ] || { echo "$name: made $new"; rc=1; }
  done
  # What rsync would read as an option or a host is a folder's name, given
  # to rsync as a path; a destination that cannot be reached leaves the
  # others copied.
  local odd=$work/mirror-names
  rm -rf "$odd" && mkdir "$odd" || return 1
  (cd "$odd" && "$OLDPWD/release/mirror" -- "$repo_101" --delete -e ./a:b rsync://127.0.0.1:1/to10) >"$log" 2>&1
  local status=$?
  if [ $status = 0 ] || ! grep -q 'rsync://127.0.0.1:1/to10 cannot be listed' "$log"; then
    echo "a copy to an unreachable daemon beside folders exited $status:"
    cat "$log"
    rc=1
  fi
  for d in --delete -e a:b; do
    served_as "$odd/$d" "$repo_101" "$repo" old || { echo "$odd/$d is not 1.0.1's REPO"; rc=1; }
  done
  [ $rc = 0 ] && echo "copied to the folders --delete, -e and ./a:b beside rsync://127.0.0.1:1/to10, which cannot be listed"
  # A mirror copied by hand, with apt/dists/stable a folder, is taken up.
  cp -a "$repo_101" "$odd/by-hand" && release/mirror "$repo" "$odd/by-hand" >"$log" 2>&1 &&
    served_as "$odd/by-hand" "$repo_101" "$repo" new &&
    [ -L "$odd/by-hand/apt/dists/stable" ] && echo "a copy of 1.0.1's REPO made by hand, taken up: it serves 1.0.2's" ||
    { echo "a copy made by hand was not taken up:"; cat "$log"; rc=1; }
  # While a publication holds REPO, a copy waits for it to end; while a
  # copy holds REPO, a publication is refused.
  local locker started
  /usr/bin/python3 -c 'import fcntl, os, sys, time
fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)
print(flush=True)
time.sleep(1)' "$repo_101" | { read -r _ && release/mirror "$repo_101" "$odd/waited"; } >"$log" 2>&1
  started=$?
  grep -q 'is being published: waiting for the publication to end' "$log" && [ $started = 0 ] &&
    served "$odd/waited" "$repo_101" "$repo" >/dev/null || { echo "a copy while REPO was held exited $started:"; cat "$log"; rc=1; }
  setsid release/mirror --bwlimit=20 "$repo_101" "$odd/held" >/dev/null 2>&1 &
  locker=$!
  for started in $(seq 100); do
    [ -d "$odd/held/releases" ] && break
    sleep 0.05
  done
  release/publish "$release" "$repo_101" >"$log" 2>&1
  started=$?
  kill -TERM -- "-$locker" && wait "$locker"
  [ $? = 143 ] || { echo "the copy stopped by SIGTERM did not end by it"; rc=1; }
  refusal_held "a publication while a copy holds REPO" $started "or by a copy to mirrors (release/mirror), that is running now" \
    "$log" "$(snapshot "$repo_101")" "$repo_101" || rc=1
  return $rc
}

# --- A publication killed (SIGKILL) at work leaves its own folder in REPO,
# as no trap runs: nginx serves nothing of it, and release/mirror copies
# nothing of it and removes it, as the next publication or renewal does
# (publish_killed: REPO then has the bytes of an uninterrupted one).
mirror_publication_killed() {
  local killed=$work/repo-killed-publication into=$work/mirror-of-killed log=$work/killed-publication.log pid deadline code path rc=0
  rm -rf "$killed" "$into" && cp -a "$repo" "$killed" || return 1
  # gpg's agent, started now, would be killed with the publication.
  gpg-connect-agent /bye >/dev/null 2>&1 || return 1
  setsid release/publish --renew "$killed" >"$log" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 120))
  while [ ! -s "$killed/.to10-publish/keys/pubring.kbx" ] && kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.02
  done
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -s "$killed/.to10-publish/keys/pubring.kbx" ] ||
    { echo "the publication made no folder of its own in REPO before it was killed:"; cat "$log"; return 1; }
  echo "killed at work: REPO holds $(find "$killed/.to10-publish" | wc -l) names in .to10-publish"
  nginx_start killed "$killed" >/dev/null || return 1
  for path in .to10-publish/ .to10-publish/keys/pubring.kbx; do
    code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$ca" "https://127.0.0.1:${nginx_port[killed]}/$path")
    [ "$code" = 404 ] || { echo "nginx answered $code for /$path"; rc=1; }
  done
  nginx_stop killed
  [ $rc = 0 ] && echo "nginx: 404 for /.to10-publish/ and a file in it"
  release/mirror "$killed" "$into" >"$log" 2>&1 || { cat "$log"; return 1; }
  [ ! -e "$killed/.to10-publish" ] && [ ! -e "$into/.to10-publish" ] && served_as "$into" "$repo_101" "$repo" new ||
    { echo "release/mirror left .to10-publish in REPO or copied it, or the copy is not REPO's"; return 1; }
  echo "release/mirror: copied REPO without it, and removed it from REPO"
  return $rc
}

# --- HOST:PATH: Debian's sshd on 127.0.0.1, with keys of CI's own, root's
# login by key alone; rsync reaches it with the ssh that RSYNC_RSH names.
# Its files are in CI's folder, under /tmp, which anyone may write: sshd is
# told not to refuse them for that (StrictModes).
sshd_pid=""
sshd_start() {
  local d=$mirror_ci/sshd port tries
  port=$(free_port)
  rm -rf "$d" && mkdir -p "$d" && machine_folder /run/sshd || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$d/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$d/client_key" &&
    cp "$d/client_key.pub" "$d/authorized_keys" && chmod 600 "$d/authorized_keys" &&
    echo "[127.0.0.1]:$port $(cat "$d/host_key.pub")" >"$d/known_hosts" || return 1
  printf '%s\n' "ListenAddress 127.0.0.1" "Port $port" "HostKey $d/host_key" "AuthorizedKeysFile $d/authorized_keys" \
    "PermitRootLogin prohibit-password" "PasswordAuthentication no" "KbdInteractiveAuthentication no" "UsePAM no" \
    "PidFile none" "StrictModes no" >"$d/sshd_config" || return 1
  /usr/sbin/sshd -D -e -f "$d/sshd_config" </dev/null >"$d/sshd.log" 2>&1 &
  sshd_pid=$!
  export RSYNC_RSH="ssh -F none -p $port -i $d/client_key -o UserKnownHostsFile=$d/known_hosts -o StrictHostKeyChecking=yes -o BatchMode=yes"
  for tries in $(seq 100); do
    $RSYNC_RSH root@127.0.0.1 true 2>/dev/null && break
    sleep 0.05
  done
  $RSYNC_RSH root@127.0.0.1 true || { cat "$d/sshd.log"; return 1; }
  listening_only "$sshd_pid" "127.0.0.1:$port" sshd && echo "sshd on 127.0.0.1:$port, $(ssh -V 2>&1)"
}
sshd_stop() { [ -z "$sshd_pid" ] || { kill "$sshd_pid" && wait "$sshd_pid"; } 2>/dev/null; sshd_pid=""; unset RSYNC_RSH; }
# 1.0.1's REPO, then 1.0.2's, to root@127.0.0.1:PATH: the same names and
# bytes as a copy of 1.0.2's into a new local folder, and as a copy of that
# copy, a mirror of a mirror.
mirror_over_ssh() {
  local into=$work/mirror-ssh reference=$work/mirror-reference again=$work/mirror-of-mirror rc=0
  rm -rf "$into" "$reference" "$again" && release/mirror "$repo" "$reference" >/dev/null &&
    release/mirror "$reference" "$again" >/dev/null && [ "$(snapshot "$again")" = "$(snapshot "$reference")" ] ||
    { echo "a mirror of a mirror is not the same as the mirror"; return 1; }
  sshd_start || { sshd_stop; return 1; }
  release/mirror "$repo_101" "root@127.0.0.1:$into" && served_as "$into" "$repo_101" "$repo" old &&
    release/mirror "$repo" "root@127.0.0.1:$into" && [ "$(snapshot "$into")" = "$(snapshot "$reference")" ] || rc=1
  sshd_stop
  [ $rc = 0 ] && echo "root@127.0.0.1:$into: 1.0.1's REPO, then 1.0.2's, the same names and bytes as a new local copy and a copy of it"
  return $rc
}

# --- A mirror left behind: it keeps 1.0.2's REPO as it was copied, while
# the origin is renewed six days on, as the timer does, and no copy follows.
# With their clocks past the mirror's Valid-Until, then a day more, past its
# signatures' expiry, the clients, which read the mirror before (known),
# and brand-new ones set up then as the README says (new) update and
# download; then release/mirror copies the origin again, and every client
# takes it. Each kind's outcome: KIND :: WINDOW, WHO :: what it says: the
# exit of its update (a new one's set-up), 0 or fails, and what a line of
# it holds, - for no line that refuses :: the indexes it then holds:
# renewed (the origin's), left behind (the mirror's) or none. Holding any,
# it downloads 1.0.2 from the mirror (a new one installs it); holding none,
# it fetches nothing. It asks the origin for nothing unless it then holds
# the renewed indexes while the mirror lacks them. pacman's copy counts as
# held only while it reads it (indexes_held); copied again, it first says
# that the copy it has expired, then takes the new one.
behind_outcomes=(
  "apt-bookworm :: expired, known :: fails: is expired (invalid since :: left behind"
  "apt-trixie :: expired, known :: fails: is expired (invalid since :: left behind"
  "dnf :: expired, known :: 0: - :: left behind"
  "zypper :: expired, known :: 0: - :: left behind"
  "apt-bookworm :: expired, new :: fails: is expired (invalid since :: none"
  "apt-trixie :: expired, new :: fails: is expired (invalid since :: none"
  "dnf :: expired, new :: 0: - :: left behind"
  "zypper :: expired, new :: 0: - :: left behind"
  "apt-bookworm :: signatures expired, known :: 0: EXPSIG :: left behind"
  "apt-trixie :: signatures expired, known :: 0: Expired on :: left behind"
  "dnf :: signatures expired, known :: fails: Bad GPG signature :: none"
  "zypper :: signatures expired, known :: 0: - :: left behind"
  "apt-bookworm :: signatures expired, new :: fails: is not signed :: none"
  "apt-trixie :: signatures expired, new :: fails: is not signed :: none"
  "dnf :: signatures expired, new :: fails: Bad GPG signature :: none"
  "zypper :: signatures expired, new :: 0: Signature verification failed for file 'repomd.xml' :: renewed"
  "apt-bookworm :: copied again, known :: 0: - :: renewed"
  "apt-trixie :: copied again, known :: 0: - :: renewed"
  "dnf :: copied again, known :: 0: - :: renewed"
  "zypper :: copied again, known :: 0: - :: renewed"
  "pacman-bookworm :: expired, known :: 0: - :: left behind"
  "pacman-trixie :: expired, known :: 0: - :: left behind"
  "pacman-bookworm :: expired, new :: 0: - :: left behind"
  "pacman-trixie :: expired, new :: 0: - :: left behind"
  "pacman-bookworm :: signatures expired, known :: fails: is expired :: none"
  "pacman-trixie :: signatures expired, known :: fails: is expired :: none"
  "pacman-bookworm :: signatures expired, new :: fails: is expired :: none"
  "pacman-trixie :: signatures expired, new :: fails: is expired :: none"
  "pacman-bookworm :: copied again, known :: 0: is expired :: renewed"
  "pacman-trixie :: copied again, known :: 0: is expired :: renewed"
)
behind_new_clients=("behind-apt-bookworm apt-bookworm" "behind-apt-trixie apt-trixie" "behind-dnf dnf" "behind-zypper zypper"
  "behind-pacman-bookworm pacman-bookworm" "behind-pacman-trixie pacman-trixie")
behind_repo=$work/repo-renewed # the origin's, renewed
behind_window="" behind_who="" behind_t="" behind_old="" behind_new="" behind_copied=0
# The lines of a log that refuse something, or warn.
behind_refusing() { grep -E '^(E|W): |^Err:|^Error|[Ee]xpired|EXPSIG|[Ss]ignature|not signed' "$1"; }
# The date of a client's copy of InRelease, repomd.xml or to10.db, or
# nothing; pacman's only when it reads that copy at TIME (now unless
# given), since it checks the copy's signature whenever it reads it.
indexes_held() { # NAME KIND [TIME]
  local root=$clients/$1 f
  case $2 in
  apt-*) f=$(find "$root/var/lib/apt/lists" -maxdepth 1 -name '*_InRelease' -exec grep -lx 'Label: to10' {} + | head -1) ;;
  dnf) f=$(find "$root/var/cache/dnf" -path '*/repodata/repomd.xml' 2>/dev/null | head -1) ;;
  zypper) f=$root/var/cache/zypp/raw/to10/repodata/repomd.xml ;;
  pacman-*) f=$root/var/lib/pacman/sync/to10.db ;;
  esac
  [ -n "$f" ] && [ -f "$f" ] || return 0
  case $2 in
  apt-*) date -u -d "$(sed -n 's/^Date: //p' "$f")" +%s ;;
  pacman-*)
    client_pacman "$1" "${3:-now}" -Si to10 >/dev/null 2>&1 || return 0
    date -u -d "$(TZ=UTC tar -tvzf "$f" --full-time | awk 'NR == 1 { print $4, $5 }')" +%s
    ;;
  *) grep -oE '<revision>[0-9]+<' "$f" | grep -oE '[0-9]+' ;;
  esac
}
behind_client() { # NAME KIND EXTRA
  local name=$1 kind=$2 log=$work/$1.behind want says holds message status downloaded held from_mirror from_origin asked
  want=$(printf '%s\n' "${behind_outcomes[@]}" |
    awk -F' :: ' -v k="$kind" -v w="$behind_window, $behind_who" '$1 == k && $2 == w { print $3 " :: " $4 }')
  [ -n "$want" ] || { echo "no outcome for $kind, $behind_window, $behind_who"; return 1; }
  says=${want%% :: *} holds=${want#* :: }
  message=${says#*: }
  if [ "$behind_who" = new ]; then
    setup_at=$behind_t mirror_setup "$name" "$kind" >"$log" 2>&1
    status=$?
    downloaded=$status
    [ "$(client_version "$name" "$kind")" = 1.0.2 ] || downloaded=1
  else
    client_do "$name" "$kind" "$behind_t" update >"$log" 2>&1
    status=$?
    mirror_download "$name" "$kind" "$behind_t" "$log.download"
    downloaded=$?
  fi
  held=$(indexes_held "$name" "$kind" "$behind_t")
  case $held in
  "") held=none ;;
  "$behind_new") held=renewed ;;
  "$behind_old") held="left behind" ;;
  esac
  from_mirror=$(fetched_version "$name" "$kind" "$mirror_ci/nginx-mirror/access.log")
  from_origin=$(fetched_version "$name" "$kind" "$mirror_ci/nginx-origin/access.log")
  asked=$(requests_of "$name" "$kind" "$mirror_ci/nginx-origin/access.log" | wc -l)
  local line="nothing that refuses" rc=0
  [ "$message" = - ] || line=$(grep -F -m1 -- "$message" "$log" | sed 's/^[[:space:]]*//' | cut -c1-110)
  printf '%-30s %-24s exit %s, holds %s, %s requests to the origin, downloaded %s: %s\n' "$behind_window, $behind_who:" \
    "$name" "$status" "$held" "$asked" "${from_mirror:-nothing} from the mirror${from_origin:+, $from_origin from the origin}" "$line"
  case $says in
  "0: -") [ "$status" = 0 ] && ! behind_refusing "$log" >/dev/null ;;
  0:*) [ "$status" = 0 ] && grep -F -- "$message" "$log" >/dev/null ;;
  *) [ "$status" != 0 ] && grep -F -- "$message" "$log" >/dev/null ;;
  esac || rc=1
  [ "$held" = "$holds" ] && [ -z "$from_origin" ] || rc=1
  if [ "$held" = none ]; then [ -z "$from_mirror" ] || rc=1; else [ "$from_mirror" = 1.0.2 ] && [ "$downloaded" = 0 ] || rc=1; fi
  if [ "$held" = renewed ] && [ "$behind_copied" = 0 ]; then [ "$asked" != 0 ] || rc=1; else [ "$asked" = 0 ] || rc=1; fi
  [ $rc = 0 ] || { echo "was to say '$says' and hold $holds, downloading from the mirror alone"; tail -15 "$log"; }
  return $rc
}
# Each client in WINDOW at TIME: the known ones, then, unless the mirror
# has been copied again, a new one of each kind. The servers' logs start
# empty for each, which tells dnf's and zypper's requests apart.
behind_at() { # WINDOW TIME
  local who
  behind_window=$1 behind_t=$2
  for who in known new; do
    [ "$who" = known ] || [ "$behind_copied" = 0 ] || continue
    behind_who=$who
    : >"$mirror_ci/nginx-mirror/access.log" && : >"$mirror_ci/nginx-origin/access.log" || return 1
    if [ "$who" = known ]; then
      each_client behind_client || return 1
    else
      local mirror_clients=("${behind_new_clients[@]}")
      each_client behind_client || return 1
    fi
  done
}
mirror_left_behind() {
  local entry name kind t mirror_clients=("${mirror_clients[@]}" "${mirror_pacman_clients[@]}")
  t=$(indexes_date "$repo")
  behind_old=$t behind_copied=0
  served_as "$mirror_root" "$repo_101" "$repo" new ||
    { echo "the mirror does not serve 1.0.2's REPO"; return 1; }
  for entry in "${mirror_clients[@]}"; do
    read -r name kind _ <<<"$entry"
    # pacman's, which took no part in the copy's rounds, read it now.
    case $kind in
    pacman-*) client_do "$name" "$kind" now update >"$work/$name.behind" 2>&1 || { cat "$work/$name.behind"; return 1; } ;;
    esac
    [ "$(indexes_held "$name" "$kind")" = "$t" ] || { echo "$name does not hold the mirror's indexes"; return 1; }
  done
  rm -rf "$behind_repo" && cp -a "$repo" "$behind_repo" && renewal service "$behind_repo" $((t + 6 * day)) &&
    nginx_stop origin && nginx_start origin "$behind_repo" || return 1
  behind_new=$(indexes_date "$behind_repo")
  echo "the mirror keeps REPO as of $(date -u -d "@$t"), valid until $(date -u -d "@$((t + 7 * day))"), its signatures a day more"
  behind_at expired $((t + 7 * day + 3600)) && behind_at "signatures expired" $((t + 8 * day + 3600)) || return 1
  release/mirror "$behind_repo" "$mirror_dest" >"$work/behind-copy.log" 2>&1 &&
    served_as "$mirror_root" "$repo" "$behind_repo" new ||
    { cat "$work/behind-copy.log"; return 1; }
  echo "release/mirror: the mirror serves the origin's renewal"
  behind_copied=1
  behind_at "copied again" $((t + 8 * day + 3600))
}

# The daemon's password is nowhere but its tmpfs: not in the mirror, the
# servers' logs, the clients' rounds or CI's logs.
mirror_secret() {
  local found
  [ -n "${RSYNC_PASSWORD:-}" ] || { echo "no rsync password was made"; return 1; }
  found=$(grep -rlF -- "$RSYNC_PASSWORD" "$mirror_root" "$mirror_ci"/nginx-* "$mirror_ci/rsyncd" "$work/rounds" \
    "$work"/*.log 2>/dev/null)
  [ -z "$found" ] || { echo "the rsync password is in: $found"; return 1; }
  echo "no rsync password in the mirror ($(find "$mirror_root" -type f | wc -l) files), the servers' logs, the rounds or the logs"
}
