# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of how soon a client takes a new release, over HTTP (the
# functions of .ci/checks/): unattended-upgrades in a Debian 12 client,
# with Debian's own patterns, a pattern on the system's codename and the
# README's file, then its daily run as apt's timers start it; and dnf,
# which keeps what it read for to10.repo's metadata_expire, its clock moved
# by faketime: not yet at 5 hours, at 7, not at 7 without that line, but
# at once with --refresh.

# --- unattended-upgrades, in a Debian 12 root set up as the README says.
uu_client=uu-bookworm
uu_file=/etc/apt/apt.conf.d/51to10-unattended-upgrades.conf
uu_in_root() { in_chroot "$clients/$uu_client" "$@"; }
# Debian's own style, on the system's codename: REPO's is "stable".
uu_codename_file() {
  # shellcheck disable=SC2016 # unattended-upgrades' own variable, as written
  printf '%s\n' 'Unattended-Upgrade::Origins-Pattern {' '        "origin=to10,codename=${distro_codename}";' '};' \
    >"$clients/$uu_client$uu_file"
}
# The README's line, sudo dropped, into the root.
uu_readme_file() {
  local line
  line=$(readme_section_line 'Debian, Ubuntu: apt' 'apt\.conf\.d/') || return 1
  echo "README: $line" | sed "s|$url|BASE|g"
  line=${line//sudo /} line=${line// \/etc\// $clients/$uu_client/etc/}
  eval "$line"
}
# What is in apt.conf.d for each case :: the files' function (-: none) ::
# the version unattended-upgrade leaves :: what it says.
uu_cases=(
  "Debian's own patterns alone :: - :: 1.0.0 :: No packages found that can be upgraded unattended"
  "a pattern on the system's codename :: uu_codename_file :: 1.0.0 :: No packages found that can be upgraded unattended"
  "the README's file :: uu_readme_file :: 1.0.1 :: Packages that will be upgraded: to10"
)
# 1.0.0 installed from REPO holding 1.0.0 and 1.0.1; then apt-get update
# and unattended-upgrade -v for each case: only the README's file takes
# it to 1.0.1.
uu_patterns() {
  local log=$work/uu.log line name edit want message got rc=0
  publish "$repo_101" && readme_setup "$uu_client" apt-bookworm "$key" >"$log" 2>&1 &&
    client_apt "$uu_client" now install --allow-downgrades to10=1.0.0 >>"$log" 2>&1 &&
    [ "$(client_version "$uu_client" apt-bookworm)" = 1.0.0 ] || { tail -20 "$log"; return 1; }
  echo "to10 1.0.0 installed, from a REPO that holds 1.0.1"
  for line in "${uu_cases[@]}"; do
    name=${line%% :: *} edit=${line#* :: } want=${edit#* :: } message=${want#* :: }
    edit=${edit%% :: *} want=${want%% :: *}
    rm -f "$clients/$uu_client$uu_file" && { [ "$edit" = - ] || "$edit"; } || return 1
    client_apt "$uu_client" now update >"$log" 2>&1 || { cat "$log"; return 1; }
    uu_in_root unattended-upgrade -v >"$log" 2>&1
    local status=$?
    got=$(client_version "$uu_client" apt-bookworm)
    if [ $status -ne 0 ] || [ "$got" != "$want" ] || ! grep -F -- "$message" "$log" >/dev/null; then
      echo "$name: unattended-upgrade -v exited $status and left $got, not $want, saying: $message"
      cat "$log"
      rc=1
      continue
    fi
    printf '%-36s %s: %s\n' "$name:" "$got" "$(grep -F -- "$message" "$log" | head -1)"
    grep -F 'Allowed origins are:' "$log" | grep -oE '(origin=to10[^ ]*)|(origin=Debian,codename=[^ ]*,label=Debian,)' |
      sed 's/,$//; s/^/    allowed: /'
  done
  [ $rc -eq 0 ] && client_runs "$uu_client" && echo "to10 $(client_version "$uu_client" apt-bookworm): ran"
}
# Then 1.0.2 published, and the daily run as apt's timers start it
# (apt-daily.service, then apt-daily-upgrade.service), with the settings
# that installing unattended-upgrades wrote: it updates, then upgrades.
uu_daily() {
  local log=$work/uu-daily.log step cmd settings before
  local uu_log=$clients/$uu_client/var/log/unattended-upgrades/unattended-upgrades.log
  settings=$(uu_in_root apt-config dump | grep -E '^APT::Periodic::(Update-Package-Lists|Unattended-Upgrade) "1";$')
  [ "$(wc -l <<<"$settings")" = 2 ] || { echo "apt-config has not both daily settings at 1: $settings"; return 1; }
  sed 's/^/apt-config: /' <<<"$settings"
  before=$(wc -l <"$uu_log") && publish "$repo" || return 1
  for step in apt-daily apt-daily-upgrade; do
    cmd=$(uu_in_root sed -n 's/^ExecStart=//p' "/lib/systemd/system/$step.service")
    [ -n "$cmd" ] || { echo "no ExecStart in $step.service"; return 1; }
    echo "$step.service: $cmd"
    # shellcheck disable=SC2086 # the unit's command line, a word each
    uu_in_root $cmd >"$log" 2>&1 || { cat "$log"; return 1; }
  done
  # What unattended-upgrade logged in that run alone.
  if [ "$(client_version "$uu_client" apt-bookworm)" != 1.0.2 ] || ! client_runs "$uu_client"; then
    echo "after the daily run, to10 $(client_version "$uu_client" apt-bookworm) is there, not 1.0.2 that runs"
    tail -n +$((before + 1)) "$uu_log"
    return 1
  fi
  tail -n +$((before + 1)) "$uu_log" | grep -F 'Packages that will be upgraded:' | sed 's/^[0-9 :,-]*//; s/^/unattended-upgrades.log: /'
  echo "the daily run took it to $(client_version "$uu_client" apt-bookworm): ran"
}

# --- dnf, set up as the README says from REPO holding 1.0.1 at the time
# now; then 1.0.2 published, and a plain dnf upgrade at each time after.
# "metadata_expire=6h" is REPO's to10.repo's, and to10-release's.
dnf_expire_line=metadata_expire=6h
dnf_repo_files() {
  local root=$clients/dnf-expire owner
  curl -fsS "$url/to10.repo" | grep -x "$dnf_expire_line" | sed 's|^|REPO/to10.repo: |' &&
    grep -x "$dnf_expire_line" "$root/etc/yum.repos.d/to10.repo" | sed 's|^|/etc/yum.repos.d/to10.repo: |' &&
    owner=$(rpm --root "$root" -qf /etc/yum.repos.d/to10.repo) && [[ $owner == to10-release-* ]] &&
    echo "/etc/yum.repos.d/to10.repo is $owner's" ||
    { echo "REPO's to10.repo, or to10-release's, has no line $dnf_expire_line"; return 1; }
}
# The line taken out before dnf first reads REPO (a later change to the
# file would make it read REPO again).
dnf_no_expire() { sed -i "/^$dnf_expire_line\$/d" "$clients/$1/etc/yum.repos.d/to10.repo"; } # NAME KIND
# NAME :: the set-up's step once to10.repo is there (-: none) :: hours
# after :: dnf's command :: whether it reads REPO then :: the version it
# leaves.
dnf_expire_cases=(
  "dnf-expire :: - :: 5 :: upgrade :: no :: 1.0.1"
  "dnf-expire :: - :: 7 :: upgrade :: yes :: 1.0.2"
  "dnf-48h :: dnf_no_expire :: 7 :: upgrade :: no :: 1.0.1"
  "dnf-48h :: dnf_no_expire :: 7 :: upgrade --refresh :: yes :: 1.0.2"
)
# dnf's line for each file it downloads of REPO's metadata.
dnf_read='^to10 +[0-9.]+ [kMG]?B/s '
dnf_expire() {
  local log t line name edit hours command args=() reads want got read rc=0 n=0 done_setup=" "
  t=$(date +%s)
  for line in "${dnf_expire_cases[@]}"; do
    name=${line%% :: *} edit=${line#* :: } hours=${edit#* :: } command=${hours#* :: } reads=${command#* :: }
    want=${reads#* :: } edit=${edit%% :: *} hours=${hours%% :: *} command=${command%% :: *} reads=${reads%% :: *}
    read -r -a args <<<"$command"
    if [[ $done_setup != *" $name "* ]]; then
      log=$work/$name-setup.log
      publish "$repo_101" && readme_servers=${edit/#-/:} readme_setup "$name" dnf "$key" >"$log" 2>&1 &&
        [ "$(client_version "$name" dnf)" = 1.0.1 ] || { tail -20 "$log"; return 1; }
      [ "$name" != dnf-expire ] || dnf_repo_files || return 1
      done_setup+="$name "
      publish "$repo" || return 1
    fi
    n=$((n + 1)) log=$work/dnf-expire-$n.log
    client_dnf "$name" $((t + hours * 3600)) "${args[@]}" >"$log" 2>&1
    local status=$?
    got=$(client_version "$name" dnf) read=no
    ! grep -E "$dnf_read" "$log" >/dev/null || read=yes
    if [ $status -ne 0 ] || [ "$got" != "$want" ] || [ "$read" != "$reads" ]; then
      echo "$name: dnf $command $hours h after the set-up exited $status, read REPO: $read, and left $got;" \
        "it was to read REPO: $reads, and leave $want"
      cat "$log"
      rc=1
      continue
    fi
    printf '%-10s %-28s %s h on, dnf %-17s reads REPO: %-3s to10 %s\n' "$name" \
      "$([ "$edit" = - ] && echo "with $dnf_expire_line" || echo "without it")" "$hours" "$command:" "$read," "$got"
    [ "$read" = yes ] || grep -m1 -F 'Last metadata expiration check:' "$log" | sed 's/^/    /'
  done
  dnf_stop_agents
  return $rc
}
