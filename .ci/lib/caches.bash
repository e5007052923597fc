# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of clients behind a cache (the functions of
# .ci/checks/caches.bash): the tree's nginx site over HTTPS as the origin,
# BASE with a port, and Debian's apt-cacher-ng and approx in front of it,
# each set up with the README's lines and a configuration of CI's own
# (folders in $work, the throwaway CA); a Debian 12 client behind each, set
# up as the README says. A release published into the origin and then a
# renewal: how long each cache hides them, apt refusing what a cache holds
# once its validity is over, and approx's interval shortened as the README
# says.

cache_host=origin.to10-ci.test # a name the certificate holds, for apt-cacher-ng
cache_origin_port=8443         # apt-cacher-ng reaches no port of 32768 or more
cache_high_port=40443
cache_base=https://$cache_host:$cache_origin_port
cache_ci=$work/caches-ci
cache_served=$work/caches-origin # a link to what the origin serves, switched at once
declare -A cache_port=([acng]=3142 [approx]=9999) cache_pid=()
cache_names=(acng approx)
cache_client() { echo "cache-$1"; } # KIND: the client behind it

# The README's lines for a cache (acng or approx), as written: the cache's
# own (its /etc folder), apt-cacher-ng's for a BASE with a port, approx's
# shorter interval, or the client's (to10.sources).
cache_lines() { # KIND cache|port|interval|client
  local port=${cache_port[$1]} lines
  lines=$(readme_section 'Behind a cache')
  case $2 in
  client) grep -F -- "/etc/apt/sources.list.d/to10.sources" <<<"$lines" | grep -F -- ":$port/" ;;
  cache) grep -F -- "/etc/$([ "$1" = acng ] && echo apt-cacher-ng || echo approx)/" <<<"$lines" | grep -vF -e '$interval' -e PORT ;;
  port) grep -F -- "/etc/apt-cacher-ng/" <<<"$lines" | grep -F PORT ;;
  interval) grep -F '$interval' <<<"$lines" ;;
  esac
}
# Each line with CACHE, HOST, BASE and PORT put in and sudo dropped, run as
# written, where ROOT is the client's root (the cache's lines run on the
# machine, into this file's overlay of /etc).
cache_run_lines() { # KIND cache|port|interval|client [ROOT]
  local line lines=()
  mapfile -t lines < <(cache_lines "$1" "$2")
  [ ${#lines[@]} -gt 0 ] || { echo "README.md gives no $2 line for $1 under Behind a cache"; return 1; }
  for line in "${lines[@]}"; do
    line=${line//sudo /} line=${line//CACHE/127.0.0.1} line=${line//BASE/$cache_base}
    line=${line//HOST/$cache_host:$cache_origin_port} line=${line//PORT/$cache_origin_port}
    [ -z "${3:-}" ] || line=${line// \/etc\// $3/etc/}
    echo "$1: $line" | sed "s|$work/||g"
    eval "$line" >/dev/null || { echo "failed: $line"; return 1; }
  done
}

# --- The caches, each a daemon of CI's own on 127.0.0.1, its cache in
# $cache_ci: apt-cacher-ng with the machine's configuration folder (the
# README's line added in this file's overlay of /etc) and CI's folders and
# CA on its command line; approx from a socket activator, which starts one
# for each connection as inetd does, with CI's folder and the CA (for its
# curl), and its clock at TIME when given (libfaketime, file times left
# real, as for the clients).
acng_start() { # [VAR=VALUE...]
  local d=$cache_ci/acng
  rm -rf "$d/cache" && mkdir -p "$d/cache" "$d/log" || return 1
  apt-cacher-ng -c /etc/apt-cacher-ng ForeGround=1 BindAddress=127.0.0.1 "Port=${cache_port[acng]}" \
    "CacheDir=$d/cache" "LogDir=$d/log" "PidFile=$d/pid" "SocketPath=$d/socket" "CAfile=$ca" "$@" \
    </dev/null >>"$d/out" 2>&1 &
  cache_pid[acng]=$!
  cache_answers acng
}
approx_start() { # [TIME]
  local d=$cache_ci/approx clock=()
  mkdir -p "$d/cache" || return 1
  # As root, which owns its cache folder here.
  printf '$cache %s\n$user root\n$group root\n' "$d/cache" >"$d/approx.conf" || return 1
  [ -z "${1:-}" ] || read -r -a clock <<<"$(clock_at "$1" | sed 's/\([^ ]*\)/-E \1/g')"
  systemd-socket-activate -a --inetd -l "127.0.0.1:${cache_port[approx]}" -E "CURL_CA_BUNDLE=$ca" "${clock[@]}" \
    approx -c "$d/approx.conf" </dev/null >>"$d/out" 2>&1 &
  cache_pid[approx]=$!
  cache_answers approx
}
# It answers on its port, and listens nowhere else.
cache_answers() { # KIND
  local deadline=$((SECONDS + 20)) code=000
  while [ "$code" = 000 ] && [ $SECONDS -lt $deadline ] && kill -0 "${cache_pid[$1]}" 2>/dev/null; do
    sleep 0.05
    code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${cache_port[$1]}/" 2>/dev/null)
  done
  [ "$code" != 000 ] || { echo "$1 does not answer"; cat "$cache_ci/$1/out"; return 1; }
  listening_only "${cache_pid[$1]}" "127.0.0.1:${cache_port[$1]}" "$1"
}
cache_stop() { # KIND
  local pid=${cache_pid[$1]:-}
  [ -z "$pid" ] || { kill "$pid" && wait "$pid"; } 2>/dev/null
  cache_pid[$1]=""
}
caches_stop() { cache_stop acng; cache_stop approx; nginx_stop origin; nginx_stop plain; nginx_stop high; }
# Once stopped, nothing of theirs is left listening.
caches_stopped() {
  local left
  caches_stop
  left=$(ss -ltnpH)
  [ -z "$left" ] || { echo "still listening: $left"; return 1; }
  echo "apt-cacher-ng, approx's activator and nginx stopped; nothing listens"
}

# What the origin serves: a copy of FOLDER, every file dated TIME, put in
# place of what it served at once (a link switched), the copy before removed.
cache_serve() { # FOLDER TIME
  local old new=$work/caches-served-$EPOCHSECONDS-$RANDOM
  old=$(readlink "$cache_served" 2>/dev/null)
  cp -a "$1" "$new" && find "$new" -exec touch -h -d "@$2" {} + && ln -sfn "$new" "$cache_served.new" &&
    mv -T "$cache_served.new" "$cache_served" || return 1
  [ -z "$old" ] || rm -rf "$old"
}
# A file of BASE/apt through a cache, at the address its client asks for
# it (apt-cacher-ng's form for HTTPS, with HOST: BASE's name and port
# unless given), to stdout; through_status prints the status line alone.
through_url() { # KIND PATH [HOST]
  case $1 in
  acng) echo "http://127.0.0.1:${cache_port[acng]}/HTTPS///${3:-$cache_host:$cache_origin_port}/apt/$2" ;;
  approx) echo "http://127.0.0.1:${cache_port[approx]}/to10/$2" ;;
  esac
}
through() { curl -fsS "$(through_url "$@")"; } # KIND PATH [HOST]
through_status() { curl -sS -o /dev/null -D - "$(through_url "$@")" | head -1 | tr -d '\r'; } # KIND PATH [HOST]
# Whether each of the addresses (HOST, - for BASE's) gives STATUS through
# apt-cacher-ng, and InRelease's bytes for a 200: a line that says so.
acng_gives() { # STATUS HOST...
  local want=$1 host got rc=0 line="" inrelease=dists/stable/InRelease
  shift
  for host in "$@"; do
    [ "$host" != - ] || host=$cache_host:$cache_origin_port
    got=$(through_status acng "$inrelease" "$host")
    line+=", $host: $got"
    [[ $got == "HTTP/1.1 $want"* ]] || rc=1
    [[ $want != 200* ]] || through acng "$inrelease" "$host" | cmp -s - "$cache_served/apt/$inrelease" || { line+=" (not InRelease)"; rc=1; }
  done
  echo "${line#, }"
  return $rc
}

# BASE on a port of its own (8443), the same on 443 and on a port past
# 32767, and each cache in front of them. apt-cacher-ng as installed
# refuses even 443; the README's lines allow 443, then BASE's port; past
# 32767 it fails whatever it allows (it reaches another port). Its cache
# is emptied at each start here, as it keeps one copy of a file for every
# port of a name.
caches_servers() {
  local refused="403 Configuration error (confusing proxy mode) or prohibited port (see AllowUserPorts)" status rc=0
  rm -rf "$cache_ci" "$mirror_ci" && mkdir -p "$cache_ci" || return 1
  # The origin's name, and no DNS server: a look-up goes no further than
  # this file's own 127.0.0.1.
  printf '127.0.0.1 localhost %s\n' "$cache_host" >/etc/hosts && printf 'nameserver 127.0.0.1\n' >/etc/resolv.conf || return 1
  throwaway_pki "$mirror_ci/pki" 30 "$cache_host" && cache_serve "$repo_101" $((EPOCHSECONDS - 1800)) || return 1
  nginx_port[origin]=$cache_origin_port nginx_port[plain]=443 nginx_port[high]=$cache_high_port
  nginx_start origin "$cache_served" && nginx_start plain "$cache_served" && nginx_start high "$cache_served" || return 1
  echo "apt-cacher-ng $(dpkg-query -W -f='${Version}' apt-cacher-ng):"
  acng_start && echo "  as installed: $(acng_gives "$refused" "$cache_host" -)" || rc=1
  cache_stop acng && cache_run_lines acng cache | sed 's/^/  /' && acng_start &&
    echo "  $(acng_gives 200 "$cache_host") and $(acng_gives "$refused" -)" || rc=1
  cache_stop acng && cache_run_lines acng port | sed 's/^/  /' && acng_start && echo "  $(acng_gives 200 - "$cache_host")" || rc=1
  grep -q " 200 GET /apt/dists/stable/InRelease " "$mirror_ci/nginx-origin/access.log" ||
    { echo "  the origin on port $cache_origin_port was not asked"; rc=1; }
  status=$(curl -sS -o /dev/null -w '%{http_code}' --cacert "$ca" "https://$cache_host:$cache_high_port/apt/dists/stable/InRelease")
  cache_stop acng && acng_start AllowUserPorts=0 &&
    echo "  any port allowed: $(acng_gives "503 Connection refused" "$cache_host:$cache_high_port"), where the origin answers $status" &&
    [ "$status" = 200 ] || rc=1
  cache_stop acng && nginx_stop plain && nginx_stop high && acng_start || return 1
  cache_run_lines approx cache && approx_start || return 1
  through approx dists/stable/InRelease | cmp - "$cache_served/apt/dists/stable/InRelease" ||
    { echo "approx: not BASE's InRelease"; return 1; }
  echo "approx $(dpkg-query -W -f='${Version}' approx), the README's line run: BASE's InRelease"
  return $rc
}

# --- A Debian 12 client behind each cache, set up as the README says: its
# set-up from BASE, then the cache's line for to10.sources. It installs
# 1.0.1, through the cache alone.
cache_readme_run() { # NAME KIND
  cache_run_lines "${1#cache-}" client "$clients/$1"
}
cache_setup() { # KIND
  local name log
  name=$(cache_client "$1") log=$work/setup-$(cache_client "$1").log
  readme_servers=cache_readme_run url=$cache_base CURL_CA_BUNDLE=$ca readme_setup "$name" apt-bookworm "$key" >"$log" 2>&1 ||
    { tail -20 "$log"; return 1; }
  grep "^$1: " "$log"
  [ "$(client_version "$name" apt-bookworm)" = 1.0.1 ] && client_runs "$name" || { echo "$name: no 1.0.1 that runs"; return 1; }
  find "$clients/$name/var/lib/apt/lists" -maxdepth 1 -name "127.0.0.1:${cache_port[$1]}_*_InRelease" | grep -q . ||
    { echo "$name: no lists from 127.0.0.1:${cache_port[$1]}"; return 1; }
  echo "$name: to10 1.0.1 installed through $1, which runs"
}
caches_clients() {
  local kind pids=() rc=0
  for kind in "${cache_names[@]}"; do
    cache_setup "$kind" >"$work/clients-$kind.out" 2>&1 &
    pids+=($!)
  done
  for kind in "${!pids[@]}"; do wait "${pids[kind]}" || rc=1; done
  for kind in "${cache_names[@]}"; do cat "$work/clients-$kind.out"; done
  return $rc
}

# What a client behind a cache holds after an update at its clock's TIME
# (now unless given), in held: the date of its InRelease, or nothing; the
# update's output in its log.
held=""
cache_update() { # KIND [TIME]
  local name
  name=$(cache_client "$1")
  client_apt "$name" "${2:-now}" update >"$work/$name.update" 2>&1
  held=$(indexes_held "$name" apt-bookworm)
}
# Through approx with its clock at TIME: what the client holds then.
approx_at() { # TIME
  held=""
  cache_stop approx && approx_start "$1" >/dev/null && cache_update approx
}
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'; } # START: seconds since
# The origin's requests for InRelease from the caches, since the log began.
origin_asked() { grep -c ' /apt/dists/stable/InRelease ' "$mirror_ci/nginx-origin/access.log"; }

# From a state the clients hold (OLD, the date of its InRelease), the
# origin goes to NEW (a change, done by the function CHANGE): the time
# until each client sees it. apt-cacher-ng's: the updates from the change
# on, bound by 30 s and by its seeing NEW. approx's, its clock moved on to
# just before and just after the interval (MINUTES) from when it fetched
# the InRelease it holds (its file's change time, which libfaketime leaves
# real), since its own clock saw nothing at once.
# Before the change, each client updates and holds OLD.
cache_change() { # WHAT CHANGE MINUTES
  local what=$1 change=$2 minutes=$3 old new start took n=0 deadline asked fetched kind
  old=$(indexes_date "$cache_served")
  for kind in "${cache_names[@]}"; do
    cache_update "$kind"
    [ "$held" = "$old" ] || { echo "$kind: the client holds '$held', not $old"; tail "$work/$(cache_client "$kind").update"; return 1; }
  done
  fetched=$(stat -c %Z "$cache_ci/approx/cache/to10/dists/stable/InRelease") || return 1
  "$change" || return 1
  start=$EPOCHREALTIME
  new=$(indexes_date "$cache_served")
  [ "$new" != "$old" ] || { echo "$what: the origin's InRelease is dated as before"; return 1; }
  deadline=$((SECONDS + 30))
  held=""
  while [ "$held" != "$new" ] && [ $SECONDS -lt $deadline ]; do
    cache_update acng
    n=$((n + 1))
  done
  took=$(since "$start")
  [ "$held" = "$new" ] || { echo "apt-cacher-ng: $what not seen in 30 s ($n updates)"; return 1; }
  printf 'apt-cacher-ng: %s seen %.2f s after it, at update %d from then\n' "$what" "$took" "$n"
  asked=$(origin_asked)
  cache_update approx
  [ "$held" = "$old" ] && [ "$(origin_asked)" = "$asked" ] ||
    { echo "approx: held '$held' (the old one $old), the origin asked $(($(origin_asked) - asked)) times"; return 1; }
  local header
  header=$(curl -fsS -I --cacert "$ca" "$cache_base/apt/dists/stable/InRelease" | tr -d '\r' | sed -n 's/^cache-control: //Ip')
  printf 'approx: not seen %.2f s after it; the origin, whose InRelease says Cache-Control: %s, not asked for it\n' \
    "$(since "$start")" "$header"
  cache_hidden=$old cache_shown=$new cache_fetched=$fetched cache_minutes=$minutes
}
# approx's clock before and after the interval: the old state, then the new.
approx_interval() {
  local before=$((cache_fetched + cache_minutes * 60 - 60)) after=$((cache_fetched + cache_minutes * 60 + 60))
  [ "$before" -gt "$EPOCHSECONDS" ] || { echo "approx: its interval from $cache_fetched is over already"; return 1; }
  approx_at "$before"
  [ "$held" = "$cache_hidden" ] ||
    { echo "approx, $((cache_minutes - 1)) minutes on: holds '$held', not $cache_hidden"; tail "$work/cache-approx.update"; return 1; }
  approx_at "$after"
  [ "$held" = "$cache_shown" ] ||
    { echo "approx, $((cache_minutes + 1)) minutes on: holds '$held', not $cache_shown"; tail "$work/cache-approx.update"; return 1; }
  echo "approx: still hidden $((cache_minutes - 1)) minutes after it fetched the InRelease it held" \
    "($(((before - EPOCHSECONDS) / 60)) minutes from now), seen $((cache_minutes + 1)) minutes after"
  cache_stop approx && approx_start >/dev/null
}

# A new release: 1.0.1's REPO, its files dated half an hour ago (their
# Last-Modified is not what approx counts from), then 1.0.2's; approx at
# its own interval, 60 minutes.
cache_publish() { cache_serve "$repo" "$EPOCHSECONDS"; }
caches_publication() {
  cache_change "1.0.2's publication" cache_publish 60 && approx_interval || return 1
  local kind
  for kind in "${cache_names[@]}"; do
    [ "$(chroot "$clients/$(cache_client "$kind")" apt-cache policy to10 | sed -n 's/^ *Candidate: //p')" = 1.0.2 ] ||
      { echo "$kind: the client's candidate is not 1.0.2"; return 1; }
  done
  echo "both clients: 1.0.2 is the candidate"
}

# A renewal of the origin in place, as the timer does it, at once; approx
# holds the InRelease before it, which the client refuses once its clock
# is past its validity; then approx with the README's shorter interval.
cache_renew() { renewal service "$(readlink "$cache_served")" "$EPOCHSECONDS" >"$work/renewal.out" || { cat "$work/renewal.out"; return 1; }; }
caches_renewal() {
  local interval line name
  line=$(cache_lines approx interval) && interval=$(sed -n 's/^.*\$interval \([0-9]*\).*$/\1/p' <<<"$line") &&
    [ -n "$interval" ] || { echo "README.md gives no \$interval line for approx"; return 1; }
  cache_change "the renewal" cache_renew "$interval" || return 1
  name=$(cache_client approx)
  cache_update approx $((cache_hidden + 7 * day + 3600))
  grep -F 'is expired (invalid since' "$work/$name.update" && [ "$held" = "$cache_hidden" ] ||
    { echo "approx, the client's clock past the held InRelease's validity: holds '$held'"; tail "$work/$name.update"; return 1; }
  cache_run_lines approx interval && approx_interval
}
