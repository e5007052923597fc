# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of the tools that mirror operators copy BASE with (the
# functions of .ci/checks/mirror-tools.bash): the README's lines for
# debmirror and dnf reposync, run as written against REPO served by the
# tree's nginx site (.ci/lib/mirror.bash), first 1.0.1's REPO, then 1.0.2's,
# each copy keeping REPO's bytes; clients set up with both servers as the
# README says, the copy first, that install and upgrade from the copy and
# refuse it once it has run out, as the tools then refuse BASE; and what
# gives the guarantee up: createrepo_c over a copy, and aptly, which signs
# with a key of its own.

tools_root=$work/reposync-bookworm # dnf reposync's Debian 12 root (the fixture)
tools_srv=/srv/to10-ci             # in that root: the operator's folder and the copies
tools_operator=$tools_srv/operator # where the operator keeps the keys and runs the tools
tools_copies=$tools_srv/mirror     # MIRROR-DIR: debmirror's apt/, reposync's rpm/, served
tools_section='Mirroring the repository'
tools_host=""

# --- The fixture: Debian 12's dnf-plugins-core breaks zypper (both ship
# needs-restarting), so dnf reposync runs in a root of its own.
reposync_root() {
  local root=$work/reposync-bookworm mirror
  mirror=$(host_mirror) || return 1
  rm -rf "$root" && cp -a "$work/debian-bookworm" "$root" && echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list" ||
    return 1
  { in_chroot "$root" apt-get -q update && in_chroot "$root" apt-get -q -y --no-install-recommends install \
    dnf dnf-plugins-core; } >"$work/reposync-root.log" 2>&1 || { tail -20 "$work/reposync-root.log"; return 1; }
  in_chroot "$root" apt-get clean && rm -rf "$root/etc/apt/sources.list" "$root"/var/lib/apt/lists/* || return 1
  echo "dnf $(in_chroot "$root" dpkg-query -W -f='${Version}' dnf)," \
    "dnf-plugins-core $(in_chroot "$root" dpkg-query -W -f='${Version}' dnf-plugins-core), in $root"
}

# The README's commands of the section that match PATTERN, as written, a
# line that ends with \, && or | joined to the next as the shell reads
# them, with BASE, HOST and MIRROR-DIR put in.
tools_lines() { # PATTERN MIRROR-DIR
  readme_section "$tools_section" | sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' -e '/\(&&\||\)$/{N;s/\n/ /;ba}' | grep -E -- "$1" |
    sed -e "s|BASE|$origin_url|g" -e "s|HOST|$tools_host|g" -e "s|MIRROR-DIR|$2|g"
}
# Each of those lines, shown and run in the operator's folder: on the
# machine, or in the reposync root (in), each line's output after it; with
# the clock at tools_at (now unless set).
tools_run() { # machine|in PATTERN [COUNT]
  local lines line rc=0
  case $1 in
  machine) mapfile -t lines < <(tools_lines "$2" "$tools_root$tools_copies") ;;
  in) mapfile -t lines < <(tools_lines "$2" "$tools_copies") ;;
  esac
  [ ${#lines[@]} = "${3:-1}" ] || { echo "README.md's section $tools_section has ${#lines[@]} lines matching $2, not ${3:-1}"; return 1; }
  for line in "${lines[@]}"; do
    echo "\$ $line"
    case $1 in
    machine)
      (cd "$tools_root$tools_operator" && read -r -a clock <<<"$(clock_at "${tools_at:-now}")" &&
        env "${clock[@]}" PERL_LWP_SSL_CA_FILE="$ca" CURL_CA_BUNDLE="$ca" bash -c "$line")
      ;;
    in) tools_in bash -c "cd $tools_operator && $line" ;;
    esac 2>&1 | sed 's/^/    /'
    [ "${PIPESTATUS[0]}" = 0 ] || { echo "failed: $line"; rc=1; break; }
  done
  return $rc
}
# A command in the reposync root, its own /proc mounted, with the clock at
# TIME (now unless set).
tools_in() { # COMMAND...
  local clock=()
  read -r -a clock <<<"$(clock_at "${tools_at:-now}")"
  unshare --mount --pid --fork --mount-proc="$tools_root/proc" \
    chroot "$tools_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "${clock[@]}" "$@"
}

# The files of REPO's indexes that the copy holds are REPO's, byte for
# byte, and it holds those a client needs: apt's signed indexes and each
# architecture's Packages.gz, or the by-hash files its Release names;
# repomd.xml, its signature and what it names.
tools_same() { # KIND REPO
  local kind=$1 from=$2 copy=$tools_root$tools_copies f rc=0 files=() need=() arch
  case $kind in
  apt)
    need=(apt/dists/stable/InRelease apt/dists/stable/Release apt/dists/stable/Release.gpg)
    for arch in $(sed -n 's/^Architectures: //p' "$from/apt/dists/stable/Release"); do
      need+=("apt/dists/stable/main/binary-$arch/Packages.gz")
    done
    mapfile -t files < <(cd "$copy" && find apt/dists -type f ! -path '*/by-hash/*' | sort)
    ;;
  by-hash)
    mapfile -t need < <(sed -n 's|^ \([0-9a-f]\{64\}\) *[0-9]* \(.*/\)[^/]*$|apt/dists/stable/\2by-hash/SHA256/\1|p' \
      "$from/apt/dists/stable/Release")
    mapfile -t files < <(cd "$copy" && find apt/dists -type f -path '*/by-hash/*' | sort)
    ;;
  rpm)
    mapfile -t need < <(cd "$from" && printf '%s\n' rpm/repodata/repomd.xml rpm/repodata/repomd.xml.asc &&
      sed -n 's|^ *<location href="\([^"]*\)"/>$|rpm/\1|p' rpm/repodata/repomd.xml)
    mapfile -t files < <(cd "$copy" && find rpm/repodata -type f | sort)
    ;;
  esac
  [ ${#need[@]} -gt 2 ] || { echo "$from has no $kind indexes"; return 1; }
  for f in "${need[@]}"; do [ -f "$copy/$f" ] || { echo "the copy lacks $f"; rc=1; }; done
  for f in "${files[@]}"; do
    cmp -s "$from/$f" "$copy/$f" || { echo "the copy's $f is not REPO's"; rc=1; }
  done
  [ $rc = 0 ] && echo "the copy holds the ${#need[@]} $kind files a client needs; each of its ${#files[@]} index files is REPO's, byte for byte"
  return $rc
}

# --- The servers: the origin serves 1.0.1's REPO, the copies' server
# (localhost, another name for apt) the operator's MIRROR-DIR.
tools_servers() {
  rm -rf "$mirror_ci" "$tools_root$tools_srv" && mkdir -p "$mirror_ci" "$tools_root$tools_operator" "$tools_root$tools_copies" ||
    return 1
  # For 1000 days: clients whose clock faketime moves on still take it.
  throwaway_pki "$mirror_ci/pki" 1000 && nginx_start origin "$repo_101" && nginx_start mirror "$tools_root$tools_copies" ||
    return 1
  origin_url=https://127.0.0.1:${nginx_port[origin]} mirror_url=https://localhost:${nginx_port[mirror]}
  tools_host=127.0.0.1:${nginx_port[origin]}
  # dnf in the root trusts the throwaway CA alone.
  mkdir -p "$tools_root/etc/ssl/certs" && cp "$ca" "$tools_root/etc/ssl/certs/ca-certificates.crt" || return 1
  # The operator's keys, checked as the README's set-up checks them.
  (cd "$tools_root$tools_operator" && url=$origin_url CURL_CA_BUNDLE=$ca keyring_downloaded apt-bookworm "$key") >/dev/null &&
    echo "the operator's keys, $key"
}

# What the README quotes of a tool is what CI meets: each MESSAGE is in
# the section's text (its lines joined) and in LOG.
tools_quoted() { # LOG MESSAGE...
  local log=$1 text m rc=0
  shift
  text=$(sed -n "/^### $tools_section\$/,/^### /p" "$readme" | tr '\n' ' ' | tr -s ' ')
  for m in "$@"; do
    grep -qF -- "$m" <<<"$text" || { echo "README.md's section $tools_section does not quote: $m"; rc=1; }
    grep -qF -- "$m" "$log" || { echo "not said: $m"; rc=1; }
  done
  return $rc
}

# The copies of 1.0.1's REPO: debmirror alone first (by-hash is left for
# the next copy), then dnf reposync, each saying what the README says.
tools_copy_101() {
  local log=$work/copy-101.log
  tools_servers || return 1
  tools_run machine '^debmirror ' | tee "$log" && tools_same apt "$repo_101" || return 1
  [ -z "$(find "$tools_root$tools_copies/apt" -path '*/by-hash/*' -print -quit)" ] ||
    { echo "debmirror copied by-hash files"; return 1; }
  echo "debmirror copied no by-hash file"
  tools_run in '^dnf reposync ' | tee -a "$log" && tools_same rpm "$repo_101" &&
    tools_quoted "$log" "--rsync-extra is not configured to mirror the trace files" "Unable to detect release version"
}

# --- Clients with both servers as the README says, the copies first: apt
# of Debian 12 for debmirror's copy, dnf for reposync's, each installs
# 1.0.1 from the copy. dnf asks the origin for nothing; apt, answered 404
# for each index it asks the copy for by its hash (debmirror copied none),
# says Ign: and takes that one from the origin, by its hash, and nothing
# else.
tools_clients=("t-apt apt-bookworm" "t-dnf dnf")
# apt's lines of a log for an index the mirror has not got by its hash.
tools_ign() { grep -E "^Ign:[0-9]+ $mirror_url/apt stable/main amd64 Packages\$" "$1"; }
tools_client() { # NAME KIND EXTRA
  local log=$work/$1.setup m o
  mirror_setup "$1" "$2" >"$log" 2>&1 || { tail -20 "$log"; return 1; }
  m=$(requests_of "$1" "$2" "$mirror_ci/nginx-mirror/access.log")
  o=$(requests_of "$1" "$2" "$mirror_ci/nginx-origin/access.log")
  [ "$(client_version "$1" "$2")" = 1.0.1 ] && client_runs "$1" && [ -n "$m" ] ||
    { tail -20 "$log"; echo "to10 '$(client_version "$1" "$2")' installed"; return 1; }
  case $2 in
  apt-*)
    tools_ign "$log" && grep -q '^[^ ]* 404 GET /apt/.*/by-hash/' <<<"$m" && [ -n "$o" ] &&
      ! grep -v '^[^ ]* 200 GET /apt/dists/stable/main/binary-[^/]*/by-hash/' <<<"$o" ||
      { tail -20 "$log"; echo "apt was to say Ign: and take only by-hash indexes from the origin: $o"; return 1; }
    tools_quoted <(tools_ign "$log" | sed "s|$mirror_url|MIRROR|") "$(tools_ign "$log" | sed "s|$mirror_url|MIRROR|")" || return 1
    echo "$1: to10 1.0.1 installed from the copy; $(wc -l <<<"$o") index by its hash from the origin"
    ;;
  *)
    [ -z "$o" ] || { echo "$(wc -l <<<"$o") requests to the origin"; return 1; }
    echo "$1: to10 1.0.1 installed from the copy, nothing from the origin"
    ;;
  esac
}
tools_set_up() {
  local mirror_clients=("${tools_clients[@]}")
  : >"$mirror_ci/nginx-mirror/access.log" && : >"$mirror_ci/nginx-origin/access.log" || return 1
  each_client tools_client
}

# --- 1.0.2's REPO at the origin: the README's by-hash line, then debmirror
# and dnf reposync again; the clients upgrade from the copies alone, apt
# by hash.
tools_copy_102() {
  nginx_stop origin && nginx_start origin "$repo" || return 1
  tools_run machine '^\(mkdir .*by-hash' && tools_run machine '^debmirror ' && tools_same apt "$repo" &&
    tools_same by-hash "$repo" && tools_run in '^dnf reposync ' && tools_same rpm "$repo"
}
tools_upgrade() { # NAME KIND EXTRA
  local log=$work/$1.upgrade o how=""
  client_do "$1" "$2" now upgrade >"$log" 2>&1 || { cat "$log"; return 1; }
  o=$(requests_of "$1" "$2" "$mirror_ci/nginx-origin/access.log" | wc -l)
  [ "$(client_version "$1" "$2")" = 1.0.2 ] && client_runs "$1" && [ "$o" = 0 ] ||
    { cat "$log"; echo "to10 '$(client_version "$1" "$2")', $o requests to the origin"; return 1; }
  case $2 in
  apt-*)
    ! tools_ign "$log" && requests_of "$1" "$2" "$mirror_ci/nginx-mirror/access.log" | grep -q '^[^ ]* 200 GET /apt/.*/by-hash/' ||
      { cat "$log"; echo "apt did not take its indexes by hash"; return 1; }
    how=", its indexes by hash"
    ;;
  esac
  echo "$1: upgraded to 1.0.2 from the copy$how, nothing from the origin"
}
tools_upgraded() {
  local mirror_clients=("${tools_clients[@]}")
  : >"$mirror_ci/nginx-mirror/access.log" && : >"$mirror_ci/nginx-origin/access.log" || return 1
  each_client tools_upgrade
}

# --- Once the copies' indexes have run out (apt: past Valid-Until; dnf:
# past the signatures' expiry), the clients refuse them and ask the origin
# for nothing; debmirror still copies BASE past Valid-Until, and debmirror
# and reposync stop once the signatures have expired, reposync with exit 0
# unless skip_if_unavailable=False. Each: WHO :: DAYS past the indexes'
# date (and an hour) :: its exit, 0 or fails :: what it says (-: nothing).
tools_expired=(
  "t-apt :: 7 :: fails :: is expired (invalid since"
  "t-dnf :: 8 :: fails :: repomd.xml GPG signature verification error: Bad GPG signature"
  "debmirror :: 7 :: 0 :: -"
  "debmirror :: 8 :: fails :: InRelease signature does not verify"
  "reposync :: 8 :: fails :: repomd.xml GPG signature verification error: Bad GPG signature"
  "reposync, skip_if_unavailable left as it is :: 8 :: 0 :: Ignoring repositories: to10"
)
tools_refused() {
  local line who days exits says t0 t log status rc=0
  t0=$(indexes_date "$repo")
  for line in "${tools_expired[@]}"; do
    who=${line%% :: *} days=${line#* :: } exits=${days#* :: } days=${days%% :: *}
    says=${exits#* :: } exits=${exits%% :: *}
    t=$((t0 + days * day + 3600)) log=$work/expired-${who%%,*}-$days.log
    : >"$mirror_ci/nginx-origin/access.log" || return 1
    case $who in
    t-apt) client_do t-apt apt-bookworm "$t" update ;;
    t-dnf) client_do t-dnf dnf "$t" update ;;
    debmirror) tools_at=$t tools_run machine '^debmirror ' ;;
    reposync) tools_at=$t tools_run in '^dnf reposync ' ;;
    reposync,*)
      local lines
      lines=$(tools_lines '^dnf reposync ' "$tools_copies" | sed 's/ --setopt=to10.skip_if_unavailable=False / /')
      tools_at=$t tools_in bash -c "cd $tools_operator && $lines"
      ;;
    esac >"$log" 2>&1
    status=$?
    case $exits in 0) [ $status = 0 ] ;; *) [ $status != 0 ] ;; esac &&
      { [ "$says" = - ] || grep -qF -- "$says" "$log"; } &&
      case $who in t-*) [ ! -s "$mirror_ci/nginx-origin/access.log" ] ;; esac || {
      echo "$who, $days days on: exit $status, was to exit $exits and say: $says"
      tail -20 "$log"
      rc=1
      continue
    }
    printf '%-45s %s days on: exit %s: %s\n' "$who," "$days" "$status" \
      "$([ "$says" = - ] && echo copied || grep -m1 -F -- "$says" "$log" | sed 's/^[[:space:]]*//' | cut -c1-110)"
  done
  dnf_stop_agents
  local says=()
  for line in "${tools_expired[@]}"; do [ "${line##* :: }" = - ] || says+=("${line##* :: }"); done
  cat "$work"/expired-*.log >"$work/expired.log" && tools_quoted "$work/expired.log" "${says[@]}" && return $rc
}

# --- createrepo_c over a copy of BASE writes repomd.xml anew: over
# reposync's copy without --download-metadata (which has no repodata) it
# has no signature at all; over a copy with repomd.xml.asc, it keeps that
# signature, of the index it replaced. Either way, the README's dnf set-up
# from that copy, served at the address the release names, is refused.
# Each: the copy's rpm/ :: what dnf says.
tools_recreated_cases=(
  "reposync without --download-metadata :: GPG verification is enabled, but GPG signature is not available"
  "reposync's copy, with repomd.xml.asc :: repomd.xml GPG signature verification error: Bad GPG signature"
)
tools_recreated() {
  local entry how says n=0 d log status rc=0 line
  tools_http || return 1
  for entry in "${tools_recreated_cases[@]}"; do
    how=${entry%% :: *} says=${entry#* :: } n=$((n + 1))
    d=$tools_srv/recreated-$n log=$work/recreated-$n.log
    rm -rf "$tools_root$d" && cp -a "$repo" "$tools_root$d" && rm -rf "$tools_root$d/rpm" || return 1
    case $how in
    reposync\ without*)
      line=$(tools_lines '^dnf reposync ' "$d" | sed 's/ --download-metadata / /')
      tools_in bash -c "cd $tools_operator && $line" >"$log" 2>&1 && [ ! -e "$tools_root$d/rpm/repodata" ] ||
        { cat "$log"; echo "reposync without --download-metadata made repodata, or failed"; return 1; }
      ;;
    *) cp -a "$tools_root$tools_copies/rpm" "$tools_root$d/rpm" || return 1 ;;
    esac
    createrepo_c --quiet "$tools_root$d/rpm" || return 1
    publish "$tools_root$d" || return 1
    readme_setup "t-recreated-$n" dnf "$key" >"$log" 2>&1
    status=$?
    dnf_stop_agents
    if [ $status != 0 ] && [ -z "$(client_version "t-recreated-$n" dnf)" ] && grep -qF -- "$says" "$log"; then
      printf 'createrepo_c over %s: the set-up refused, %s\n' "$how" "$(grep -m1 -F -- "$says" "$log" | sed 's/^[[:space:]]*//')"
      tools_quoted "$log" "$says" || rc=1
    else
      tail -20 "$log"
      echo "createrepo_c over $how: the set-up exited $status, and was to say: $says"
      rc=1
    fi
  done
  return $rc
}

# The release's own address (repositories.bash http_server), which its
# to10.sources and to10.repo name, serving what publish puts there.
tools_http() { curl -fsS -o /dev/null "$url/" 2>/dev/null || { mkdir -p "$hosted" && http_server >/dev/null; }; }

# --- aptly: a mirror of BASE's apt repository, checked with the keys, then
# published from a snapshot, signed with a key of its own, which writes no
# Valid-Until and whose signature does not expire. The README's apt set-up
# from it is refused; a client that trusts aptly's key in place of the
# project's takes it a month on as on its first day.
tools_aptly_home=$work/gnupg-aptly
gpg_homes+=("$tools_aptly_home")
tools_aptly() {
  local d=$work/aptly served=$tools_root$tools_srv/aptly log=$work/aptly.log fpr status t
  rm -rf "$d" "$tools_aptly_home" "$served" && mkdir -p "$d" && mkdir -m 700 "$tools_aptly_home" || return 1
  printf '{"rootDir": "%s", "gpgProvider": "gpg"}\n' "$d/root" >"$d/aptly.conf" &&
    GNUPGHOME=$tools_aptly_home gpg --batch --quiet --passphrase '' --quick-gen-key 'to10 mirror <mirror@to10.invalid>' \
      ed25519 sign 0 2>"$log" || { cat "$log"; return 1; }
  fpr=$(GNUPGHOME=$tools_aptly_home gpg --batch --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
  aptly_do() { echo "\$ aptly $*"; GNUPGHOME=$tools_aptly_home SSL_CERT_FILE=$ca aptly -config="$d/aptly.conf" "$@" 2>&1 | tail -3 | sed 's/^/    /'; return "${PIPESTATUS[0]}"; }
  aptly_do mirror create -keyring="$tools_root$tools_operator/to10-archive-keyring.gpg" to10 "$origin_url/apt" stable main &&
    aptly_do mirror update -keyring="$tools_root$tools_operator/to10-archive-keyring.gpg" to10 &&
    aptly_do snapshot create to10-1 from mirror to10 &&
    aptly_do publish snapshot -batch -gpg-key="$fpr" -distribution=stable to10-1 || return 1
  local r=$d/root/public/dists/stable
  ! grep -q '^Valid-Until:' "$r/Release" && [ "$(signature_times "$tools_aptly_home/pubring.kbx" "$r/InRelease" | awk '{ print $2 }')" = 0 ] ||
    { echo "aptly's Release has a Valid-Until, or its signature an expiry"; sed -n '1,12p' "$r/Release"; return 1; }
  echo "aptly's InRelease: signed by its own key $fpr, no Valid-Until, no expiry; $(grep '^Label:' "$r/Release")"
  cp -a "$repo" "$served" && rm -rf "$served/apt" && cp -a "$d/root/public" "$served/apt" && tools_http && publish "$served" ||
    return 1
  readme_setup t-aptly apt-bookworm "$key" >"$log" 2>&1
  status=$?
  [ $status != 0 ] && [ -z "$(client_version t-aptly apt-bookworm)" ] && grep -qF NO_PUBKEY "$log" ||
    { tail -20 "$log"; echo "the README's apt set-up from aptly's copy exited $status, and was to say NO_PUBKEY"; return 1; }
  echo "the README's apt set-up from it: refused, $(grep -m1 -F NO_PUBKEY "$log" | cut -c1-150)"
  tools_quoted "$log" NO_PUBKEY || return 1
  # Trusted in place of the project's keys, a month after it was published.
  t=$(($(date +%s) + 30 * day))
  GNUPGHOME=$tools_aptly_home gpg --batch --export "$fpr" >"$clients/t-aptly/usr/share/keyrings/to10-archive-keyring.gpg" &&
    client_apt t-aptly "$t" update >"$log" 2>&1 && ! grep -E '^(W|E): ' "$log" && client_apt t-aptly "$t" install to10 >>"$log" 2>&1 &&
    [ "$(client_version t-aptly apt-bookworm)" = 1.0.2 ] || { tail -20 "$log"; echo "aptly's key trusted: not taken"; return 1; }
  stop_agents "$tools_aptly_home"
  echo "with aptly's key trusted in place of the project's: taken 30 days on, to10 $(client_version t-aptly apt-bookworm) installed"
}
