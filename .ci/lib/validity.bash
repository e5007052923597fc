# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of the indexes' validity (the functions of
# .ci/checks/): every index REPO serves holds for REPO's validity
# from its date, each of its signatures expires a day later, and nothing
# else expires; --valid-for, what publishing refuses about the time and the
# validity, and the renewal's systemd units. Then, over HTTP, with the
# clients' clocks moved by faketime: renewed before it runs out, every
# client goes on; an old REPO replayed once its validity is over, to the
# clients and to brand-new ones, and REPO past its validity with no
# renewal, each client does what the README says; renewed, they take it
# again.

valid_repo=$work/repo-valid # a copy of REPO, renewed as the timer would
validity_home=$work/gnupg-validity
gpg_homes+=("$validity_home")

# The date of REPO's indexes, as its Release gives it, in seconds.
indexes_date() { date -u -d "$(sed -n 's/^Date: //p' "$1/apt/dists/stable/Release")" +%s; }
# The time and the expiry (0: none) of each good signature: "TIME EXPIRES" a line.
signature_times() { # KEYRING SIGNATURE [FILE]
  gpgv --status-fd 1 --keyring "$1" "${@:2}" 2>/dev/null | awk '$2 == "VALIDSIG" { print $5, $6 }'
}

# REPO's indexes hold for DAYS from their date (TIME, when given), which
# repomd.xml's revision and timestamps give too, and every signature of
# InRelease, Release.gpg, repomd.xml.asc and pacman's databases expires a
# day after Valid-Until.
indexes_dated() { # REPO DAYS [TIME]
  local repo=$1 days=$2 r=$1/apt/dists/stable date until stamps expiries
  date=$(indexes_date "$repo") && until=$(date -u -d "$(sed -n 's/^Valid-Until: //p' "$r/Release")" +%s) ||
    { echo "$r/Release has no Date and Valid-Until"; return 1; }
  [ -z "${3:-}" ] || [ "$date" = "$3" ] || { echo "$r/Release is dated $date, not $3"; return 1; }
  [ $((until - date)) = $((days * 86400)) ] ||
    { echo "$r/Release holds $((until - date)) s from its date, not $days days"; return 1; }
  stamps=$(grep -oE '<(revision|timestamp)>[0-9]+<' "$repo/rpm/repodata/repomd.xml" | grep -oE '[0-9]+' | sort -u)
  [ "$stamps" = "$date" ] || { echo "repomd.xml is dated $(echo $stamps), not $date"; return 1; }
  expiries=$({
    signature_times "$repo/to10-archive-keyring.gpg" "$r/InRelease"
    signature_times "$repo/to10-archive-keyring.gpg" "$r/Release.gpg" "$r/Release"
    signature_times "$repo/to10-archive-keyring.gpg" "$repo/rpm/repodata/repomd.xml.asc" "$repo/rpm/repodata/repomd.xml"
    local db
    for db in "$repo"/pacman/*/to10.db "$repo"/pacman/*/to10.files; do
      [ ! -e "$db" ] || signature_times "$repo/to10-archive-keyring.gpg" "$db.sig" "$db"
    done
  } | awk '{ print $2 }' | sort -u)
  [ "$expiries" = $((until + 86400)) ] ||
    { echo "the indexes' signatures expire at $(echo $expiries), not a day after Valid-Until, $((until + 86400))"; return 1; }
}

# Nothing else REPO signed expires: each version's and keyring's
# SHA256SUMS.asc, and every package (an RPM's header, a pacman package's
# .sig).
nothing_else_expires() { # REPO
  local repo=$1 f times bad=() sums=0 rpms=0 sigs=0
  for f in "$repo"/releases/*/SHA256SUMS.asc "$repo"/keyrings/*/SHA256SUMS.asc; do
    times=$(signature_times "$repo/to10-archive-keyring.gpg" "$f" "${f%.asc}")
    [ -n "$times" ] && ! awk '$2 != 0 { found = 1 } END { exit !found }' <<<"$times" || bad+=("${f#"$repo/"}")
    sums=$((sums + 1))
  done
  for f in "$repo"/rpm/*.rpm; do
    rpm -qp --qf '%{RSAHEADER}' "$f" 2>/dev/null | tr a-f A-F | basenc --base16 -d | gpg --list-packets >"$work/packets" 2>&1
    grep -F ':signature packet:' "$work/packets" >/dev/null && ! grep -F 'expires' "$work/packets" >/dev/null ||
      bad+=("${f#"$repo/"}")
    rpms=$((rpms + 1))
  done
  for f in "$repo"/pacman/*/*.pkg.tar.zst; do
    [ -f "$f" ] || continue
    times=$(signature_times "$repo/to10-archive-keyring.gpg" "$f.sig" "$f")
    [ -n "$times" ] && ! awk '$2 != 0 { found = 1 } END { exit !found }' <<<"$times" || bad+=("${f#"$repo/"}.sig")
    sigs=$((sigs + 1))
  done
  [ ${#bad[@]} -eq 0 ] || { echo "these expire, or have no signature: ${bad[*]}"; return 1; }
  echo "no expiry: $sums SHA256SUMS.asc, $rpms RPM signatures, $sigs pacman package signatures"
}

# After the publications of 1.0.0, 1.0.1 and 1.0.2: 7 days, by the clock;
# --valid-for sets another validity, which REPO keeps; and a release
# published again renews the indexes, and says so.
validity_published() {
  local days_repo=$work/repo-3-days log=$work/validity.log t
  indexes_dated "$repo_101" 7 && indexes_dated "$repo" 7 && nothing_else_expires "$repo" || return 1
  echo "REPO: dated $(date -u -d "@$(indexes_date "$repo")"), valid for 7 days; each index signature expires a day later"
  rm -rf "$days_repo" && cp -a "$repo_101" "$days_repo" || return 1
  release/publish --valid-for 3 "$release_102" "$days_repo" >"$log" 2>&1 && indexes_dated "$days_repo" 3 &&
    release/publish --renew "$days_repo" >>"$log" 2>&1 && indexes_dated "$days_repo" 3 &&
    release/publish "$release_102" "$days_repo" >>"$log" 2>&1 && indexes_dated "$days_repo" 3 || { cat "$log"; return 1; }
  grep -F 'its indexes renewed (' "$log" | sed "s|$work/||g" | grep -F '(3 days)' || { cat "$log"; return 1; }
  t=$(indexes_date "$days_repo")
  release/publish --renew --valid-for 14 "$days_repo" >"$log" 2>&1 && indexes_dated "$days_repo" 14 &&
    [ "$(indexes_date "$days_repo")" -ge "$t" ] || { cat "$log"; return 1; }
  echo "--valid-for 3: kept by a renewal and a publication; --renew --valid-for 14: $(sed 's/^.*: valid until //' "$log")"
}

# --- What publishing refuses about the time and the validity; each leaves
# REPO byte-identical. The cases: what is tried :: the environment (-: none)
# :: the arguments (@RELEASE@: 1.0.2, published in REPO already) :: what
# publish says.
validity_refusals_table=(
  "a validity of 0 days :: - :: --valid-for 0 @RELEASE@ :: --valid-for '0' is not a whole number of days from 1 to 60"
  "a validity of 61 days :: - :: --renew --valid-for 61 :: --valid-for '61' is not a whole number of days from 1 to 60"
  "a SOURCE_DATE_EPOCH that is not a number :: SOURCE_DATE_EPOCH=1e9 :: @RELEASE@ :: SOURCE_DATE_EPOCH is '1e9', which is not a whole number"
  "indexes that would be expired :: SOURCE_DATE_EPOCH=@PAST@ :: @RELEASE@ :: which is past: give a later SOURCE_DATE_EPOCH"
  "indexes older than REPO's :: SOURCE_DATE_EPOCH=@OLDER@ :: --renew :: before those REPO serves now"
  "a renewal with an extension not published :: GNUPGHOME=@EXTENDED@ :: --renew :: a change to REPO's keys that is not published yet"
  "a renewal that adds a key :: - :: --renew --add-key @KEY@ :: --renew renews the indexes alone"
)
validity_refusals() {
  local line name env args message before log=$work/validity-refused.log rc=0 argv envs
  gnupg_copy "$GNUPGHOME" "$validity_home" &&
    GNUPGHOME=$validity_home gpg --batch --quiet --passphrase '' --pinentry-mode loopback --quick-set-expire "$key" 2y || return 1
  for line in "${validity_refusals_table[@]}"; do
    name=${line%% :: *} env=${line#* :: } args=${env#* :: } message=${args#* :: }
    env=${env%% :: *} args=${args%% :: *}
    [ "$env" != - ] || env=""
    env=${env//@PAST@/$(($(date +%s) - 8 * 86400))} env=${env//@OLDER@/$(($(indexes_date "$repo") - 60))}
    env=${env//@EXTENDED@/$validity_home} args=${args//@RELEASE@/$release_102} args=${args//@KEY@/$key}
    read -r -a envs <<<"$env"
    read -r -a argv <<<"$args"
    before=$(snapshot "$repo")
    env "${envs[@]}" release/publish "${argv[@]}" "$repo" >"$log" 2>&1
    refusal_held "$name" $? "$message" "$log" "$before" "$repo" || rc=1
  done
  return $rc
}

# --- The renewal on the maintainer's machine: the systemd units pass
# systemd-analyze verify (and a broken timer does not), and CI renews with
# the service's command and with the cron line that MAINTAINING.md gives.
units=(release/systemd/to10-renew.service release/systemd/to10-renew.timer)
systemd_units() {
  local broken=$work/units
  systemd-analyze verify "${units[@]}" || return 1
  rm -rf "$broken" && mkdir "$broken" && cp "${units[@]}" "$broken/" &&
    sed -i 's/^OnCalendar=.*/OnCalendar=dialy/' "$broken/to10-renew.timer" || return 1
  if systemd-analyze verify "$broken"/* >"$work/units.log" 2>&1; then
    echo "systemd-analyze verify passed a timer with OnCalendar=dialy"
    return 1
  fi
  echo "systemd-analyze verify: ${units[*]} pass; with OnCalendar=dialy: $(grep -m1 -F 'dialy' "$work/units.log" | sed "s|$work/||")"
}
# The command of the service, or of the cron line, with its tree and REPO
# (which the maintainer sets there) this clone and REPO, run at TIME.
renewal() { # service|cron REPO TIME
  local line words=()
  case $1 in
  service) line=$(sed -n 's/^ExecStart=//p' release/systemd/to10-renew.service) ;;
  cron) line=$(sed -n 's|^    [0-9*][^ ]* [^ ]* [^ ]* [^ ]* [^ ]* root \(.* --renew .*\) >/dev/null$|\1|p' MAINTAINING.md) ;;
  esac
  [ "$(wc -l <<<"$line")" = 1 ] && [ -n "$line" ] || { echo "no single $1 command that renews"; return 1; }
  # shellcheck disable=SC2016 # the unit's variables, as written there
  line=${line//'${TO10_TREE}'/$PWD} line=${line//'${TO10_REPO}'/$2}
  line=${line//\/usr\/local\/src\/to10/$PWD} line=${line//\/srv\/to10/$2}
  read -r -a words <<<"$line"
  echo "the $1's renewal: ${words[*]}" | sed "s|$work/||g; s|$PWD|TREE|g"
  SOURCE_DATE_EPOCH=$3 "${words[@]}" >"$work/renewal.log" 2>&1 || { cat "$work/renewal.log"; return 1; }
  sed "s|$work/||g" "$work/renewal.log"
  indexes_dated "$2" 7 "$3"
}

# --- The clients, at times after REPO's date, t: what each kind does with
# the index it is shown (the situation), as a client that read REPO before
# (known) or a brand-new one (new): taken, after which it lists VERSION as
# the newest to10 (a brand-new client installs it); refused, saying
# MESSAGE, after which it lists what it listed before (a brand-new client
# has no to10); or dropped: refused, and its copy of the indexes gone, so
# that it lists nothing. Situation, who :: apt-bookworm :: apt-trixie ::
# dnf :: zypper :: pacman-bookworm :: pacman-trixie. pacman knows no
# Valid-Until, and checks the signature of the database it holds whenever
# it reads it: once that has expired, it lists nothing.
expired_apt="refused is expired (invalid since"
expired_pacman="dropped is expired"
validity_outcomes=(
  "valid, known :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2"
  "expired, known :: $expired_apt :: $expired_apt :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2"
  "expired, new :: $expired_apt :: $expired_apt :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2 :: taken 1.0.2"
  "signatures expired, known :: refused EXPSIG :: refused Expired on :: dropped Bad GPG signature :: taken 1.0.2 :: $expired_pacman :: $expired_pacman"
  "signatures expired, new :: refused EXPSIG :: refused Expired on :: refused Bad GPG signature :: refused Signature verification failed :: $expired_pacman :: $expired_pacman"
  "old, expired, known :: $expired_apt :: $expired_apt :: taken 1.0.1 :: taken 1.0.1 :: taken 1.0.1 :: taken 1.0.1"
  "old, expired, new :: $expired_apt :: $expired_apt :: taken 1.0.1 :: taken 1.0.1 :: taken 1.0.1 :: taken 1.0.1"
  "old, signatures expired, known :: refused EXPSIG :: refused Expired on :: refused Bad GPG signature :: refused Signature verification failed :: $expired_pacman :: $expired_pacman"
  "old, signatures expired, new :: refused EXPSIG :: refused Expired on :: refused Bad GPG signature :: refused Signature verification failed :: $expired_pacman :: $expired_pacman"
)
validity_kinds=(apt-bookworm apt-trixie dnf zypper "${pacman_kinds[@]}")
# The newest to10 that a client's copy of the indexes lists, or nothing;
# pacman's as its clock shows at newest_at (now unless set), since it
# checks that copy's signature at each reading.
client_newest() { # NAME KIND
  case $2 in
  pacman-*) client_pacman "$1" "${newest_at:-now}" -Si to10 2>/dev/null | sed -n 's/^Version *: //p' ;;
  apt-*) chroot "$clients/$1" apt-cache madison to10 2>/dev/null | awk '{ print $3 }' ;;
  dnf) client_dnf "$1" now -C -q repoquery --qf '%{version}' to10 2>/dev/null ;;
  zypper) client_zypper "$1" now --no-refresh search -s -r to10 to10 2>/dev/null | awk -F'|' '$2 ~ / to10 / { print $4 }' ;;
  esac | sed 's/ //g; s/-[0-9]*$//' | sort -V | tail -1
}
# clients_at SITUATION WHO TIME: each kind's client at TIME, updating from
# what the server shows: WHO known, the clients CI has (apt-bookworm,
# apt-trixie, dnf, zypper), or new, brand-new ones set up as the README says.
clients_at() {
  local situation=$1 who=$2 t=$3 outcomes=() i kind name want message log status before got rc=0 seen newest_at=$3
  mapfile -t outcomes < <(printf '%s\n' "${validity_outcomes[@]}" |
    awk -F' :: ' -v s="$situation, $who" '$1 == s { for (i = 2; i <= NF; i++) print $i }')
  [ ${#outcomes[@]} = ${#validity_kinds[@]} ] || { echo "no outcomes for '$situation, $who'"; return 1; }
  for i in "${!validity_kinds[@]}"; do
    kind=${validity_kinds[i]} want=${outcomes[i]} log=$work/validity-$who-${validity_kinds[i]}.log
    if [ "$who" = known ]; then
      name=$kind
      before=$(client_newest "$name" "$kind")
      client_do "$name" "$kind" "$t" update >"$log" 2>&1
      status=$?
      got=$(client_newest "$name" "$kind")
    else
      name=new-$kind before=""
      setup_at=$t readme_setup "$name" "$kind" "$key" >"$log" 2>&1
      status=$?
      got=$(client_version "$name" "$kind")
    fi
    case $want in
    taken*)
      # apt says what it did not take in E: and W: lines, whatever its status.
      if [ $status -ne 0 ] || [ "$got" != "${want#taken }" ] || { [[ $kind == apt-* ]] && grep -E '^[EW]: ' "$log" >/dev/null; }; then
        echo "$situation, $who $kind: was to take it and list ${want#taken }: exited $status, lists '$got'"
        tail -8 "$log"
        rc=1
        continue
      fi
      seen="taken (exit 0), lists $got" ;;
    refused* | dropped*)
      message=${want#* }
      [[ $want != dropped* ]] || before=""
      if ! grep -F -- "$message" "$log" >/dev/null || [ "$got" != "$before" ]; then
        echo "$situation, $who $kind: was to refuse it, saying '$message', and list '$before': exited $status, lists '$got'"
        tail -8 "$log"
        rc=1
        continue
      fi
      seen="refused (exit $status), lists '${got:-nothing}': $(grep -F -- "$message" "$log" | head -1 | sed 's/^[[:space:]]*//' | cut -c1-110)" ;;
    esac
    printf '%-30s %-13s %s\n' "$situation, $who:" "$kind" "$seen"
  done
  dnf_stop_agents
  return $rc
}
# A REPO served anew: its files re-dated, as a mirror that serves them anew
# does, so that the server answers 200 and not 304 to a client whose copy
# is dated later (the files of a replay, re-dated just before).
served_anew() { publish "$1" && find "$hosted" -exec touch -h {} +; } # FOLDER
# An old REPO, 1.0.1's, replayed.
replayed() { served_anew "$repo_101"; }
day=86400

# A copy of REPO renewed, as the timer does, six days after its date: the
# clients that read it go on updating past the first validity.
validity_renewed() {
  local t
  t=$(indexes_date "$repo")
  rm -rf "$valid_repo" && cp -a "$repo" "$valid_repo" && publish "$valid_repo" &&
    clients_at valid known $((t + 3600)) && renewal service "$valid_repo" $((t + 6 * day)) &&
    publish "$valid_repo" && clients_at valid known $((t + 7 * day + 3600))
}
# 1.0.1's REPO replayed once its validity is over, then a day later, once
# its signatures have expired, to the clients, which read the renewed REPO
# just before, and to brand-new ones.
replay_at() { # SITUATION TIME
  served_anew "$valid_repo" && clients_at valid known "$2" && replayed &&
    clients_at "$1" known "$2" && clients_at "$1" new "$2"
}
validity_replayed() {
  local t
  t=$(indexes_date "$repo")
  replay_at "old, expired" $((t + 7 * day + 3600)) && replay_at "old, signatures expired" $((t + 8 * day + 3600))
}
# No renewal after the one six days in: the clients, and brand-new ones,
# past its validity, then past its signatures' expiry; then renewed by the
# cron line, which they take.
validity_lapsed() {
  local t
  t=$(indexes_date "$repo")
  served_anew "$valid_repo" && clients_at expired known $((t + 13 * day + 3600)) &&
    clients_at expired new $((t + 13 * day + 3600)) &&
    clients_at "signatures expired" known $((t + 14 * day + 3600)) &&
    clients_at "signatures expired" new $((t + 14 * day + 3600)) &&
    renewal cron "$valid_repo" $((t + 14 * day + 3600)) && publish "$valid_repo" &&
    clients_at valid known $((t + 14 * day + 3600)) || return 1
  # Nothing dated ahead of the clock stays in the clients CI has.
  rm -rf "$clients"/apt-*/var/lib/apt/lists/* "$clients"/dnf/var/cache/dnf "$clients"/zypper/var/cache/zypp \
    "$clients"/pacman-*/var/lib/pacman/sync/*
}
