# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# CI's checks of release/publish --registry (the functions of
# .ci/checks/): Debian's docker-registry on
# 127.0.0.1, over TLS from a throwaway CA and with a login, as public
# registries are; 1.0.0, 1.0.1 and 1.0.2 published to it, 1.0.1 again, and
# what publishing refuses. Then as users, in a Debian 13 system with only
# REPO's files added, running the README's lines: skopeo, cosign, and podman
# pulling and running the images, and refusing bad ones. The passwords are
# made here and held in variables: they reach the tools on standard input
# or in their environment, and the login only the auth file, on a tmpfs.

reg=$work/registry-ci # the registry's binary, PKI, configuration, data and log
reg_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
reg_host=127.0.0.1:$reg_port
registry=$reg_host/ci # what publish --registry is given
# The registry's name for docker, which checks no certificate at a loopback
# address: it does not resolve, and .ci/lib/docker.bash's proxy takes it to
# 127.0.0.1.
reg_name=registry.to10.invalid
image_ref=$registry/to10
reg_user=to10ci
reg_password=""
image_password=""
reg_secret=$reg/secret # a tmpfs, for the auth file
reg_auth=$reg_secret/auth.json
reg_pid=""
reg_certs=/etc/containers/certs.d/$reg_host
repo_reg=$work/repo-registry
user_root=$work/registry-user # the user's Debian 13 system
user_files=/root/to10         # where the user has REPO's files, in it
user_keys=$user_root/root/keys
image_key=$user_keys/to10-cosign.key

# A secret of 32 letters and digits.
secret() { tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32; }

# A throwaway CA in DIR, ca.crt, and server.crt for 127.0.0.1, localhost
# and NAME, which it signed, with its key: for DAYS (two unless given).
throwaway_pki() { # DIR [DAYS [NAME]]
  local p=$1 days=${2:-2} names=IP:127.0.0.1,DNS:localhost
  [ -z "${3:-}" ] || names+=,DNS:$3
  mkdir -p "$p" || return 1
  { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$p/ca.key" -out "$p/ca.crt" \
    -days "$days" -subj "/CN=to10 CI throwaway CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$p/server.key" -out "$p/server.csr" \
      -subj "/CN=127.0.0.1" &&
    openssl x509 -req -in "$p/server.csr" -CA "$p/ca.crt" -CAkey "$p/ca.key" -CAcreateserial -out "$p/server.crt" \
      -days "$days" -extfile <(printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' "$names")
  } >"$p/pki.log" 2>&1 || { cat "$p/pki.log"; return 1; }
}

# --- The registry: Debian 12's docker-registry, unpacked from its package,
# since installing it starts a service on every interface.
registry_server() {
  rm -rf "$reg" && mkdir -p "$reg/pki" "$reg/data" "$reg/deb" "$reg_secret" || return 1
  (cd "$reg/deb" && apt-get download -q docker-registry) >"$reg/download.log" 2>&1 &&
    dpkg-deb -x "$reg"/deb/docker-registry_*.deb "$reg/deb/root" ||
    { cat "$reg/download.log"; echo "no docker-registry from this machine's apt (Debian 12 has it)"; return 1; }
  local p=$reg/pki
  throwaway_pki "$p" 2 "$reg_name" || return 1
  reg_password=$(secret) image_password=$(secret)
  printf '%s\n' "$reg_password" | htpasswd -B -i -n "$reg_user" >"$reg/htpasswd" 2>"$reg/htpasswd.log" ||
    { cat "$reg/htpasswd.log"; return 1; }
  cat >"$reg/config.yml" <<EOF
version: 0.1
log: {level: info, fields: {service: registry}}
storage:
  filesystem: {rootdirectory: $reg/data}
http:
  addr: $reg_host
  tls: {certificate: $p/server.crt, key: $p/server.key}
auth:
  htpasswd: {realm: to10-ci, path: $reg/htpasswd}
EOF
  "$reg/deb/root/usr/bin/docker-registry" serve "$reg/config.yml" >"$reg/registry.log" 2>&1 </dev/null &
  reg_pid=$!
  local tries code
  for tries in $(seq 100); do
    code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$p/ca.crt" "https://$reg_host/v2/" 2>/dev/null)
    [ "$code" = 401 ] && break
    sleep 0.1
  done
  [ "$code" = 401 ] || { echo "the registry does not answer: $code"; cat "$reg/registry.log"; return 1; }
  # It listens on 127.0.0.1 only.
  local listening
  listening=$(ss -ltnpH | grep "pid=$reg_pid," | awk '{ print $4 }' | sort -u | tr '\n' ' ')
  [ "$listening" = "$reg_host " ] || { echo "the registry listens on: $listening"; return 1; }
  # The login, as clients send it (curl's from standard input): refused
  # without or with another password, taken with its own.
  local wrong good
  wrong=$(printf 'user = "%s:%s"\n' "$reg_user" "$(secret)" | curl -s -K - -o /dev/null -w '%{http_code}' \
    --cacert "$p/ca.crt" "https://$reg_host/v2/")
  good=$(printf 'user = "%s:%s"\n' "$reg_user" "$reg_password" | curl -s -K - -o /dev/null -w '%{http_code}' \
    --cacert "$p/ca.crt" "https://$reg_host/v2/")
  [ "$wrong" = 401 ] && [ "$good" = 200 ] || { echo "login: another password $wrong, its own $good"; return 1; }
  echo "docker-registry $("$reg/deb/root/usr/bin/docker-registry" --version | awk '{ print $3 }') on https://$reg_host:" \
    "no login 401, another password $wrong, its own $good"
  # The CA the standard way; the auth file on a tmpfs of its own.
  reg_ca_in_place && mount -t tmpfs -o size=1m,mode=700 to10-ci-secret "$reg_secret" &&
    printf '%s' "$reg_password" | skopeo login --authfile "$reg_auth" -u "$reg_user" --password-stdin "$reg_host"
}
reg_ca_in_place() {
  [ ! -e "$reg_certs" ] || { echo "$reg_certs is there already"; return 1; }
  machine_file "$reg/pki/ca.crt" "$reg_certs/ca.crt"
}

# --- The user's Debian 13 system, entered from a namespace of native's or
# foreign's (.ci/lib/image.bash), with the machine's /dev, /proc and /sys, a
# /run of its own, the podman state of that runner at its own path, the
# auth file read-only and docker's configuration, with its login, where
# DOCKER_CONFIG names one; the environment cleared but for the names kept,
# so that COSIGN_PASSWORD is on no command line.
# shellcheck disable=SC2016 # expanded in the namespace
user_enter='
r=$1 state=$2 auth=$3
shift 3
mount --bind "$r" "$r" && mount --rbind /dev "$r/dev" && mount --rbind /proc "$r/proc" && mount --rbind /sys "$r/sys" &&
  mount -t tmpfs tmpfs "$r/run" && mkdir -p "$r$state" "$r/run/to10-ci" && mount --bind "$state" "$r$state" &&
  : >"$r/run/to10-ci/auth.json" && mount --bind "$auth" "$r/run/to10-ci/auth.json" &&
  mount -o remount,bind,ro "$r/run/to10-ci/auth.json" || exit 1
if [ -n "${DOCKER_CONFIG:-}" ]; then
  mkdir "$r/run/to10-ci/docker" && mount --bind "$DOCKER_CONFIG" "$r/run/to10-ci/docker" || exit 1
  DOCKER_CONFIG=/run/to10-ci/docker
fi
for v in $(compgen -e); do
  case $v in COSIGN_PASSWORD | CONTAINERS_CONF | CONTAINERS_STORAGE_CONF | SSL_CERT_FILE | DOCKER_CONFIG | DOCKER_HOST) ;; *) unset "$v" ;; esac
done
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C HOME=/root REGISTRY_AUTH_FILE=/run/to10-ci/auth.json \
  PODMAN_IGNORE_CGROUPSV1_WARNING=1
exec chroot "$r" /usr/bin/env -u SHLVL "$@"'
# Short, as image.bash's.
user_native_state=/run/to10-ci/containers-user-native
user_foreign_state=/run/to10-ci/containers-user-foreign
user_native() {
  native_state=$user_native_state native bash -c "$user_enter" / "$user_root" "$user_native_state" "$reg_auth" "$@"
}
user_foreign() {
  foreign_state=$user_foreign_state foreign bash -c "$user_enter" / "$user_root" "$user_foreign_state" "$reg_auth" "$@"
}
# A line run as the user runs it, from the folder with REPO's files.
user_sh() { user_native /bin/bash -c "cd $user_files && $1"; }
user_cosign() { user_native cosign "$1" --registry-cacert "$reg_certs/ca.crt" "${@:2}"; }

registry_user_system() {
  local mirror
  mirror=$(host_mirror) || return 1
  rm -rf "$user_root"
  unshare --mount --propagation private -- mmdebstrap --quiet --variant=apt \
    --include=podman,runc,cosign,skopeo,jq,docker.io,docker-cli trixie "$user_root" "deb $mirror trixie main" >"$reg/user.log" 2>&1 ||
    { tail -20 "$reg/user.log"; return 1; }
  # It reaches nothing but 127.0.0.1: no name is resolved outside (docker
  # reaches the registry by a name that must resolve nowhere).
  echo 'nameserver 127.0.0.1' >"$user_root/etc/resolv.conf" || return 1
  # Only the CA, where the standard way has it, and an empty folder for
  # REPO's files.
  install -D -m 644 "$reg/pki/ca.crt" "$user_root$reg_certs/ca.crt" && mkdir -p "$user_root$user_files" "$user_keys" || return 1
  # The image keys, ours and another, with cosign.
  COSIGN_PASSWORD=$image_password user_native cosign generate-key-pair --output-key-prefix /root/keys/to10-cosign \
    >"$reg/keys.log" 2>&1 &&
    COSIGN_PASSWORD=$image_password user_native cosign generate-key-pair --output-key-prefix /root/keys/other \
      >>"$reg/keys.log" 2>&1 || { cat "$reg/keys.log"; return 1; }
  echo "Debian 13 system: $(user_native dpkg-query -W -f='${Package} ${Version}, ' podman runc cosign skopeo)image keys made"
}

# --- Publishing.
# With our key's password and the login, in publish's environment (never as
# arguments, which ps shows).
reg_publish() { COSIGN_PASSWORD=$image_password REGISTRY_AUTH_FILE=$reg_auth release/publish "$@"; }
registry_publish() {
  rm -rf "$repo_reg"
  local r log
  # At the time of REPO's indexes, which then have the same bytes.
  local -x SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(indexes_date "$repo")
  for r in "$release" "$release_101" "$release_102"; do
    log=$reg/publish-${r##*/}.log
    reg_publish --registry "$registry" --image-key "$image_key" "$r" "$repo_reg" >"$log" 2>&1 || { cat "$log"; return 1; }
    grep "^publish: $image_ref:.*): " "$log" | tail -1 | sed "s|$work/||g"
  done
  # REPO: what publishing without a registry made of the same releases, and
  # the registry's three files.
  local extra
  extra=$(diff -r "$repo" "$repo_reg" | sed "s|^Only in $repo_reg: ||" | sort | tr '\n' ' ')
  [ "$extra" = "to10-cosign.pub to10-policy.json to10-registries.d.yaml " ] ||
    { echo "REPO with the registry differs from REPO without it otherwise: $extra"; return 1; }
  echo "REPO: the same as without --registry, and $extra"
  # 1.0.1 again: nothing written, to REPO or to the registry.
  local before_repo before_reg lines
  before_repo=$(snapshot "$repo_reg") before_reg=$(snapshot "$reg/data") lines=$(wc -l <"$reg/registry.log")
  log=$reg/publish-again.log
  reg_publish --registry "$registry" --image-key "$image_key" "$release_101" "$repo_reg" >"$log" 2>&1 ||
    { cat "$log"; return 1; }
  grep -F ', with the same bytes; its indexes renewed (0 files written or replaced): ' "$log" >/dev/null &&
    [ "$(grep -c 'nothing changed$' "$log")" = 1 ] || { cat "$log"; return 1; }
  local writes
  writes=$(tail -n +$((lines + 1)) "$reg/registry.log" | grep -cE '"(PUT|POST|PATCH|DELETE) /v2/')
  [ "$(snapshot "$repo_reg")" = "$before_repo" ] && [ "$(snapshot "$reg/data")" = "$before_reg" ] && [ "$writes" = 0 ] ||
    { echo "publishing 1.0.1 again changed something ($writes writes to the registry)"; return 1; }
  echo "1.0.1 again: $(tail -1 "$log" | sed 's/^.*: //'); no write to the registry, REPO and the registry's storage unchanged"
}

# --- What publishing to a registry refuses, before anything is written.
# Each case is a publication of 1.0.2 into REPO (1.0.0 to 1.0.2, with the
# registry); it must fail saying why and leave REPO and the registry's
# storage as they were.
reg_taken=$reg_host/ci-taken # where 1.0.1's images are tagged 1.0.2
refuse_tag_taken() { reg_publish --registry "$reg_taken" --image-key "$image_key" "$release_102" "$repo_reg"; }
refuse_wrong_password() {
  local wrong
  wrong=$(secret)
  COSIGN_PASSWORD=$wrong REGISTRY_AUTH_FILE=$reg_auth release/publish --registry "$registry" --image-key "$image_key" \
    "$release_102" "$repo_reg"
}
refuse_no_password() {
  env -u COSIGN_PASSWORD REGISTRY_AUTH_FILE="$reg_auth" release/publish --registry "$registry" --image-key "$image_key" \
    "$release_102" "$repo_reg"
}
refuse_no_login() {
  COSIGN_PASSWORD=$image_password REGISTRY_AUTH_FILE=$reg/no-login.json release/publish --registry "$registry" \
    --image-key "$image_key" "$release_102" "$repo_reg"
}
refuse_other_key() {
  reg_publish --registry "$registry" --image-key "$user_keys/other.key" "$release_102" "$repo_reg"
}
refuse_no_host() { reg_publish --registry ci/to10-team --image-key "$image_key" "$release_102" "$repo_reg"; }
# What is tried :: the publication :: what publish says.
registry_refusals_table=(
  "a tag that names other bytes :: refuse_tag_taken :: 127.0.0.1:PORT/ci-taken/to10:1.0.2 names sha256:"
  "a wrong COSIGN_PASSWORD :: refuse_wrong_password :: decrypt: encrypted: decryption failed"
  "no COSIGN_PASSWORD :: refuse_no_password :: COSIGN_PASSWORD is not set"
  "no login :: refuse_no_login :: authentication required"
  "a key REPO does not trust :: refuse_other_key :: none of the image keys is one that REPO trusts"
  "a registry with no host :: refuse_no_host :: is not HOST[:PORT]/PATH"
)
registry_refusals() {
  echo '{"auths": {}}' >"$reg/no-login.json" &&
    native skopeo copy -q --authfile "$reg_auth" "oci-archive:$release_101/to10-1.0.1.oci.tar" "docker://$reg_taken/to10:1.0.2" ||
    return 1
  local line name run message rc=0 before log=$reg/refused.log
  for line in "${registry_refusals_table[@]}"; do
    name=${line%% :: *} run=${line#* :: } message=${run#* :: } run=${run%% :: *}
    message=${message//127.0.0.1:PORT/$reg_host}
    before=$(snapshots "$repo_reg" "$reg/data")
    $run >"$log" 2>&1
    refusal_held "$name" $? "$message" "$log" "$before" "$repo_reg" "$reg/data" || rc=1
  done
  return $rc
}

# --- As users: the README's lines for the registry, REGISTRY, BASE's files
# and the digest filled in.
readme_registry_lines() {
  sed -n '/^### Container images from the registry$/,/^### [^#]/{s/^    //p}' README.md
}
readme_line() { # LINE DIGEST: the README's line for CI's registry
  local line=${1//REGISTRY/$registry}
  echo "${line//@DIGEST/@$2}"
}
# The versions' releases, and each's index digest and its images' digests.
release_of() { case $1 in 1.0.0) echo "$release" ;; *) echo "$work/release-$1" ;; esac; }
index_of() { native skopeo inspect --raw "oci-archive:$(release_of "$1")/to10-$1.oci.tar"; }

# skopeo lists, for each tag, the archive's index and each of its images,
# by its digest; latest is 1.0.2's; the SBOM names the same index.
registry_tags() {
  local v rc=0 want got p
  for v in 1.0.0 1.0.1 1.0.2; do
    index_of "$v" >"$reg/archive-$v.json" && user_native skopeo inspect --raw "docker://$image_ref:$v" >"$reg/tag-$v.json" ||
      return 1
    cmp -s "$reg/archive-$v.json" "$reg/tag-$v.json" || { echo "$image_ref:$v is not the archive's index"; rc=1; continue; }
    want=sha256:$(sha256sum <"$reg/archive-$v.json" | cut -d' ' -f1)
    jq -r '.packages[] | select(.packageFileName == $f) | .externalRefs[0].referenceLocator' --arg f "to10-$v.oci.tar" \
      "$(release_of "$v")/to10-$v.spdx.json" | grep -F "pkg:oci/to10@${want/:/%3A}?" >/dev/null ||
      { echo "the SBOM of $v does not name $want"; rc=1; }
    for p in $(jq -r '.manifests[].digest' "$reg/tag-$v.json"); do
      got=sha256:$(user_native skopeo inspect --raw "docker://$image_ref@$p" | sha256sum | cut -d' ' -f1)
      [ "$got" = "$p" ] || { echo "$image_ref@$p gives $got"; rc=1; }
    done
    echo "$v: $want, $(jq -r '[.manifests[] | "\(.platform.os)/\(.platform.architecture)\(if .platform.variant then "/" + .platform.variant else "" end) \(.digest[7:19])"] | join(", ")' "$reg/tag-$v.json")"
  done
  user_native skopeo inspect --raw "docker://$image_ref:latest" | cmp -s - "$reg/archive-1.0.2.json" ||
    { echo "latest is not 1.0.2's index"; rc=1; }
  got=$(user_native skopeo list-tags "docker://$image_ref" | jq -r '.Tags[] | select(startswith("sha256-") | not)' | sort | tr '\n' ' ')
  [ "$got" = "1.0.0 1.0.1 1.0.2 latest " ] || { echo "tags: $got"; rc=1; }
  echo "tags $got(latest: 1.0.2's index, after 1.0.1 was published again)"
  return $rc
}

# The Debian packages of a buildinfo's roots as purls, independently of
# provenance.py: a '+' is the only character of Debian's names and
# versions that a purl encodes.
buildinfo_purls() { # BUILDINFO
  local codename distribution pin name version
  while read -r codename _; do
    distribution=$(sed -n "/^Build-Root: $codename\$/,/^\$/s/^Distribution: debian //p" "$1")
    while read -r pin version; do
      name=${pin%:*}
      echo "pkg:deb/debian/${name//+/%2B}@${version//+/%2B}?arch=${pin##*:}&distro=debian-$distribution"
    done < <(release/buildinfo.py pins "$1" "$codename")
  done < <(release/buildinfo.py roots "$1")
}
# Each version's index and images: cosign verify, and verify-attestation of
# each type, whose statements name the image and hold the release's SBOM and
# a provenance with the buildinfo's commit, tree and packages.
registry_cosign() {
  local v r d rc=0 key=$user_files/to10-cosign.pub n=0 commit failed
  user_has_repo_files || return 1
  for v in 1.0.0 1.0.1 1.0.2; do
    failed=$rc
    r=$(release_of "$v")
    commit=$(release/buildinfo.py show "$r/to10-$v.buildinfo" Commit) || return 1
    buildinfo_purls "$r/to10-$v.buildinfo" | sort >"$reg/purls-$v" && [ -s "$reg/purls-$v" ] || return 1
    release/provenance.py "$r/to10-$v.buildinfo" "$r/SHA256SUMS" | jq -S . >"$reg/provenance-$v.json" || return 1
    jq -S . "$r/to10-$v.spdx.json" >"$reg/sbom-$v.json" || return 1
    for d in "sha256:$(sha256sum <"$reg/archive-$v.json" | cut -d' ' -f1)" $(jq -r '.manifests[].digest' "$reg/archive-$v.json"); do
      n=$((n + 1))
      user_cosign verify --key "$key" --insecure-ignore-tlog=true "$image_ref@$d" >"$reg/verify.json" 2>"$reg/cosign.err" &&
        [ "$(jq -r '.[].critical.image."docker-manifest-digest"' "$reg/verify.json" | sort -u)" = "$d" ] ||
        { echo "$v $d: cosign verify"; cat "$reg/cosign.err"; rc=$((rc + 1)); continue; }
      local type
      for type in spdxjson slsaprovenance1; do
        user_cosign verify-attestation --key "$key" --insecure-ignore-tlog=true --type "$type" "$image_ref@$d" \
          >"$reg/att.json" 2>"$reg/cosign.err" || { echo "$v $d: verify-attestation $type"; cat "$reg/cosign.err"; rc=$((rc + 1)); continue; }
        jq -c '.payload | @base64d | fromjson' "$reg/att.json" >"$reg/statement.json" &&
          [ "$(wc -l <"$reg/statement.json")" = 1 ] &&
          [ "$(jq -r '.subject[].digest.sha256' "$reg/statement.json")" = "${d#sha256:}" ] ||
          { echo "$v $d: the $type statement is not one, of this image"; rc=$((rc + 1)); continue; }
        jq -S .predicate "$reg/statement.json" >"$reg/predicate.json"
        if [ "$type" = spdxjson ]; then
          cmp -s "$reg/predicate.json" "$reg/sbom-$v.json" || { echo "$v $d: the SBOM attested is not the release's"; rc=$((rc + 1)); }
          continue
        fi
        # cosign writes the provenance as the SLSA type has it, metadata included.
        cmp -s "$reg/predicate.json" <(jq -S '.runDetails.metadata //= {}' "$reg/provenance-$v.json") ||
          { echo "$v $d: the provenance is not provenance.py's of the buildinfo"; rc=$((rc + 1)); }
        jq -r '.buildDefinition.resolvedDependencies[] | select(.digest.gitCommit) | .digest.gitCommit' "$reg/predicate.json" |
          grep -x "$commit" >/dev/null || { echo "$v $d: the provenance does not name the commit $commit"; rc=$((rc + 1)); }
        jq -r '.buildDefinition.resolvedDependencies[].uri // empty' "$reg/predicate.json" | grep '^pkg:deb/' | sort |
          cmp -s - "$reg/purls-$v" || { echo "$v $d: the provenance does not name the roots' packages"; rc=$((rc + 1)); }
      done
    done
    [ "$rc" != "$failed" ] ||
      echo "$v: the index and its $(jq '.manifests | length' "$reg/archive-$v.json") images: signed; SBOM, and provenance of $commit with $(wc -l <"$reg/purls-$v") packages"
  done
  [ $rc -eq 0 ] && echo "cosign verify and verify-attestation (spdxjson, slsaprovenance1) hold for $n images"
}

# BASE's files, as the user downloads them.
user_has_repo_files() {
  cp "$repo_reg/to10-cosign.pub" "$repo_reg/to10-registries.d.yaml" "$repo_reg/to10-policy.json" "$user_root$user_files/"
}
# The README's lines, in its order, as the user runs them in the Debian 13
# system, from a folder with BASE's files: each must work. Lines of docker
# are run by .ci/lib/docker.bash; the messages are checked with the refusals
# below; COPY --from is built into an image that must run.
registry_readme() {
  local lines=() line cmd digest rc=0 ran=() skipped=()
  mapfile -t lines < <(readme_registry_lines)
  [ ${#lines[@]} -gt 0 ] || { echo "README.md has no lines under 'Container images from the registry'"; return 1; }
  user_has_repo_files || return 1
  digest=sha256:$(sha256sum <"$reg/archive-1.0.0.json" | cut -d' ' -f1)
  for line in "${lines[@]}"; do
    cmd=$(readme_line "$line" "$digest")
    case $cmd in
    "curl "* | "docker "* | *" /etc/docker/"* | "Error: "*)
      skipped+=("$line")
      continue
      ;;
    "COPY --from="*)
      printf 'FROM scratch\n%s\nENTRYPOINT ["/usr/bin/to10"]\n' "$cmd" >"$user_root$user_files/Containerfile" &&
        user_sh "podman build -q -t localhost/to10-ci-copy ." >"$reg/readme.out" 2>&1 &&
        user_sh "podman run --rm ${podman_flags[*]} localhost/to10-ci-copy" 2>&1 | cmp - tests/expected.txt ||
        { echo "README: $line, in an image of its own, did not build and run"; cat "$reg/readme.out"; rc=1; }
      ran+=("$line (in a Containerfile, built and run)")
      continue
      ;;
    "podman run "*) cmd=${cmd/podman run /podman run ${podman_flags[*]} } ;;
    "sudo "*) cmd=${cmd#sudo } ;;
    esac
    if ! SSL_CERT_FILE=$reg_certs/ca.crt user_sh "$cmd" >"$reg/readme.out" 2>"$reg/readme.err"; then
      echo "README: $line failed:"
      cat "$reg/readme.err"
      rc=1
    fi
    case $cmd in
    "podman run "*) cmp -s "$reg/readme.out" tests/expected.txt || { echo "README: $line did not print the text"; rc=1; } ;;
    *"| jq"*) [ "$(cat "$reg/readme.out")" = "$digest" ] || { echo "README: $line printed $(cat "$reg/readme.out")"; rc=1; } ;;
    "podman image trust show"*)
      grep -E "^repository +$image_ref +sigstoreSigned" "$reg/readme.out" >/dev/null ||
        { echo "README: $line shows:"; cat "$reg/readme.out"; rc=1; }
      ;;
    esac
    ran+=("$line")
  done
  printf 'ran:     %s\n' "${ran[@]}" | cut -c1-150
  printf 'not run: %s\n' "${skipped[@]}" | cut -c1-150
  return $rc
}

# podman with REPO's policy: the newest image pulled by tag and by digest,
# and run as users run it; a foreign one, under qemu.
registry_podman() {
  local index platform arch native_arch
  index=sha256:$(sha256sum <"$reg/archive-1.0.2.json" | cut -d' ' -f1)
  user_native podman pull -q "$image_ref:1.0.2" >/dev/null && user_native podman pull -q "$image_ref@$index" >/dev/null &&
    image_behaves user_native "" "$image_ref:1.0.2" && image_behaves user_native "" "$image_ref@$index" || return 1
  native_arch=$(dpkg --print-architecture)
  for arch in $(release_arches); do
    [ "$arch" = "$native_arch" ] || break
  done
  platform=$(platform_row "$arch" | cut -d'|' -f2)
  user_foreign podman pull -q --platform "$platform" "$image_ref:1.0.0" >/dev/null &&
    image_behaves user_foreign "$platform" "$image_ref:1.0.0" || return 1
  # qemu was registered in the user namespace's binfmt_misc only.
  [ -z "$(ls -A /proc/sys/fs/binfmt_misc 2>/dev/null)" ] || { echo "the machine's binfmt_misc: $(ls /proc/sys/fs/binfmt_misc)"; return 1; }
}

# --- Images podman must refuse under to10's path, each of another digest
# than any release's: the native image of 1.0.0 with a label of its own.
variant_image() { # NAME: pushed as IMAGE:NAME; prints its digest
  local d=$user_root/root/variants/$1 config new
  rm -rf "$d" && mkdir -p "${d%/*}" && native skopeo copy -q "oci-archive:$release/$image_archive" "dir:$d" || return 1
  config=$(jq -r '.config.digest | ltrimstr("sha256:")' "$d/manifest.json")
  jq -c --arg n "$1" '.config.Labels["org.to10.ci.case"] = $n' "$d/$config" >"$d/new" || return 1
  new=$(sha256sum <"$d/new" | cut -d' ' -f1)
  mv "$d/new" "$d/$new" && rm "$d/$config" &&
    jq -c --arg c "sha256:$new" --argjson s "$(stat -c %s "$d/$new")" '.config.digest = $c | .config.size = $s' \
      "$d/manifest.json" >"$d/m" && mv "$d/m" "$d/manifest.json" &&
    user_native skopeo copy -q "dir:/root/variants/$1" "docker://$image_ref:$1" || return 1
  echo "sha256:$(user_native skopeo inspect --raw "docker://$image_ref:$1" | sha256sum | cut -d' ' -f1)"
}
# What is pulled :: how it is made :: what podman says (@SIGNED@: the digest
# whose signature the image carries).
podman_refusals_table=(
  "an image pushed unsigned under to10's path :: unsigned :: A signature was required, but no signature exists"
  "an image signed by another key :: other_key :: cryptographic signature verification failed: invalid signature when validating ASN.1 encoded signature"
  "an image carrying another image's signature :: swapped :: Signature for digest @SIGNED@ does not match"
)
unsigned() { variant_image unsigned >/dev/null; }
other_key() {
  local d
  d=$(variant_image other_key) &&
    COSIGN_PASSWORD=$image_password user_cosign sign -y --key /root/keys/other.key --tlog-upload=false "$image_ref@$d" \
      >"$reg/sign.log" 2>&1 || { cat "$reg/sign.log"; return 1; }
}
swapped() {
  local d
  d=$(variant_image swapped) && echo '{"default": [{"type": "insecureAcceptAnything"}]}' >"$user_root/root/accept.json" &&
    user_native skopeo copy -q --policy /root/accept.json "docker://$image_ref:${signed_image/:/-}.sig" \
      "docker://$image_ref:${d/:/-}.sig"
}
registry_podman_refusals() {
  local line name make message rc=0 log=$reg/pull.log
  # The signature taken is that of 1.0.0's native image.
  signed_image=$(jq -r --arg p "$(platform_row "$(dpkg --print-architecture)" | cut -d'|' -f2)" \
    '.manifests[] | select(.platform | [.os, .architecture, .variant // empty] | join("/") == $p) | .digest' \
    "$reg/archive-1.0.0.json")
  for line in "${podman_refusals_table[@]}"; do
    name=${line%% :: *} make=${line#* :: } message=${make#* :: } make=${make%% :: *}
    message=${message//@SIGNED@/$signed_image}
    $make || { echo "$name: could not make the case"; return 1; }
    user_native podman pull "$image_ref:$make" >"$log" 2>&1
    local status=$?
    if [ $status -eq 0 ] || ! grep -F -- "$message" "$log" >/dev/null; then
      echo "$name: podman pull exited $status, and was to say: $message"
      cat "$log"
      rc=1
    elif user_native podman image exists "$image_ref:$make"; then
      echo "$name: refused, but podman has the image"
      rc=1
    else
      printf '%-44s refused: %s\n' "$name" "$(grep -F -- "$message" "$log" | head -1 | sed 's/^.*Source image rejected: //' | cut -c1-110)"
    fi
  done
  # Nor does COPY --from take the unsigned one.
  printf 'FROM scratch\nCOPY --from=%s /usr/bin/to10 /usr/bin/to10\n' "$image_ref:unsigned" \
    >"$user_root$user_files/Containerfile" || return 1
  if user_sh "podman build -q -t localhost/to10-ci-unsigned ." >"$log" 2>&1 ||
    user_native podman image exists localhost/to10-ci-unsigned; then
    echo "COPY --from of the unsigned image: built"
    rc=1
  else
    printf '%-44s refused: %s\n' "COPY --from of the unsigned image" "$(tail -1 "$log" | cut -c1-110)"
  fi
  # The messages that README.md quotes are podman's.
  local quoted
  while IFS= read -r quoted; do
    grep -F -- "${quoted#*Source image rejected: }" <(printf '%s\n' "${podman_refusals_table[@]}") >/dev/null ||
      { echo "README.md quotes a message that no case gives: $quoted"; rc=1; }
  done < <(readme_registry_lines | grep '^Error: ')
  return $rc
}

# Debian 12's skopeo, with REPO's policy, refuses even the signed image, as
# the README says; its way there: cosign's digest (the README's line, run
# in the Debian 13 system), pulled with Debian 12's podman and run.
registry_debian12() {
  [ "$host_release" = bookworm ] || { echo "not a Debian 12 machine: nothing to check"; return 0; }
  mkdir -p "$reg/registries.d" && cp "$repo_reg/to10-registries.d.yaml" "$reg/registries.d/to10.yaml" || return 1
  native skopeo --policy "$repo_reg/to10-policy.json" --registries.d "$reg/registries.d" copy --authfile "$reg_auth" \
    "docker://$image_ref:1.0.0" "dir:$reg/d12" >"$reg/d12.log" 2>&1 && { echo "Debian 12's skopeo took the image"; return 1; }
  grep -F 'Debian-local change: sigstore disabled' "$reg/d12.log" >/dev/null || { cat "$reg/d12.log"; return 1; }
  echo "skopeo $(skopeo --version | awk '{ print $3 }') with REPO's policy refuses the signed image: $(sed 's/^.*Source image rejected: //; s/"$//' "$reg/d12.log")"
  local line digest
  line=$(readme_registry_lines | grep -F '| jq -r' | head -1)
  digest=$(SSL_CERT_FILE=$reg_certs/ca.crt user_sh "$(readme_line "$line" "")" 2>/dev/null)
  [ "$digest" = "sha256:$(sha256sum <"$reg/archive-1.0.0.json" | cut -d' ' -f1)" ] ||
    { echo "the README's cosign line printed '$digest'"; return 1; }
  native podman pull -q --authfile "$reg_auth" "$image_ref@$digest" >/dev/null &&
    image_behaves native "" "$image_ref@$digest" && echo "podman $(podman --version | awk '{ print $3 }'): pulled by the digest cosign checked, and ran"
}

# --- A change of image key, as MAINTAINING.md has it, in a copy of REPO:
# 1.0.2 published again with the old and the new key, then with the new one
# alone; podman with each step's files takes what the new key signed.
registry_key_change() {
  local repo_change=$work/repo-key-change other=$user_keys/other.key log=$reg/change.log rc=0
  rm -rf "$repo_change" && cp -a "$repo_reg" "$repo_change" || return 1
  reg_publish --registry "$registry" --image-key "$image_key" --image-key "$other" "$repo_change/releases/1.0.2" \
    "$repo_change" >"$log" 2>&1 || { cat "$log"; return 1; }
  tail -1 "$log" | sed 's/^.*): //'
  cmp -s "$repo_change/to10-cosign.pub" "$repo_reg/to10-cosign.pub" &&
    cmp -s "$repo_change/to10-cosign-2.pub" "$user_keys/other.pub" &&
    jq -e --arg i "$image_ref" '.transports.docker[$i][0].keyPaths == ["/etc/pki/containers/to10-cosign.pub", "/etc/pki/containers/to10-cosign-2.pub"]' \
      "$repo_change/to10-policy.json" >/dev/null || { echo "step 1: REPO's keys and policy"; rc=1; }
  # The user takes step 1's files: what either key signed is taken.
  install -m 644 "$repo_change/to10-cosign-2.pub" "$user_root/etc/pki/containers/" &&
    install -m 644 "$repo_change/to10-policy.json" "$user_root/etc/containers/policy.json" || return 1
  user_native podman pull -q "$image_ref:other_key" >/dev/null && user_native podman pull -q "$image_ref:1.0.2" >/dev/null ||
    { echo "step 1: podman with both keys refuses an image"; rc=1; }
  user_cosign verify --key /root/keys/other.pub --insecure-ignore-tlog=true "$image_ref:1.0.2" >/dev/null 2>&1 &&
    user_cosign verify-attestation --key /root/keys/other.pub --insecure-ignore-tlog=true --type slsaprovenance1 \
      "$image_ref:1.0.2" >/dev/null 2>&1 || { echo "step 1: 1.0.2 is not signed and attested by the new key"; rc=1; }
  reg_publish --registry "$registry" --image-key "$other" "$repo_change/releases/1.0.2" "$repo_change" >"$log" 2>&1 ||
    { cat "$log"; return 1; }
  cmp -s "$repo_change/to10-cosign.pub" "$user_keys/other.pub" && [ ! -e "$repo_change/to10-cosign-2.pub" ] &&
    jq -e --arg i "$image_ref" '.transports.docker[$i][0].keyPath == "/etc/pki/containers/to10-cosign.pub"' \
      "$repo_change/to10-policy.json" >/dev/null || { echo "step 2: REPO's key and policy"; rc=1; }
  # Back to REPO's files, for what comes after.
  rm -f "$user_root/etc/pki/containers/to10-cosign-2.pub" &&
    install -m 644 "$repo_reg/to10-policy.json" "$user_root/etc/containers/policy.json" || return 1
  [ $rc -eq 0 ] && echo "step 1: REPO trusts both keys, podman with its files takes what either signed; step 2: the new key alone"
  return $rc
}

# --- A publication killed (SIGKILL, its whole process group) once its
# first signature is in the registry: no tag names its images yet, and
# running it again completes it, to what an uninterrupted one gives.
registry_stopped() {
  local stopped=$reg_host/ci-stopped repo_stopped=$work/repo-stopped log=$reg/stopped.log pid lines
  rm -rf "$repo_stopped" "$reg/tmp" && cp -a "$repo_101" "$repo_stopped" && mkdir "$reg/tmp" || return 1
  lines=$(wc -l <"$reg/registry.log")
  COSIGN_PASSWORD=$image_password REGISTRY_AUTH_FILE=$reg_auth TMPDIR=$reg/tmp setsid release/publish --registry "$stopped" \
    --image-key "$image_key" "$release_102" "$repo_stopped" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if tail -n +$((lines + 1)) "$reg/registry.log" | grep -E '"PUT /v2/ci-stopped/to10/manifests/sha256-[0-9a-f]+\.sig ' >/dev/null; then
      kill -KILL -- "-$pid"
      break
    fi
    sleep 0.05
  done
  wait "$pid" 2>/dev/null
  local status=$?
  [ $status -eq 137 ] || { echo "the publication was not killed while it signed (exit $status)"; cat "$log"; return 1; }
  local tags
  tags=$(user_native skopeo list-tags "docker://$stopped/to10" 2>/dev/null | jq -r '.Tags[] | select(startswith("sha256-") | not)' | tr '\n' ' ')
  [ -z "$tags" ] || { echo "killed while it signed, the registry has the tags: $tags"; return 1; }
  echo "killed after its first signature: no tag yet"
  reg_publish --registry "$stopped" --image-key "$image_key" "$release_102" "$repo_stopped" >"$log" 2>&1 || { cat "$log"; return 1; }
  tail -1 "$log" | sed "s|^.*): ||"
  user_native skopeo inspect --raw "docker://$stopped/to10:latest" | cmp -s - "$reg/archive-1.0.2.json" &&
    user_cosign verify --key "$user_files/to10-cosign.pub" --insecure-ignore-tlog=true "$stopped/to10:1.0.2" >/dev/null 2>&1 &&
    user_cosign verify-attestation --key "$user_files/to10-cosign.pub" --insecure-ignore-tlog=true --type slsaprovenance1 \
      "$stopped/to10:1.0.2" >/dev/null 2>&1 || { echo "run again, it did not complete the publication"; return 1; }
  # As an uninterrupted publication leaves them: for each of the 2 images one
  # signature, and one attestation of each type.
  local tag layers=()
  for tag in $(user_native skopeo list-tags "docker://$stopped/to10" | jq -r '.Tags[] | select(startswith("sha256-"))'); do
    layers+=("${tag##*.} $(user_native skopeo inspect --raw "docker://$stopped/to10:$tag" | jq '.layers | length')")
  done
  [ "$(printf '%s\n' "${layers[@]}" | sort | tr '\n' ' ')" = "att 2 att 2 sig 1 sig 1 " ] ||
    { echo "signatures and attestations (layers a tag): ${layers[*]}"; return 1; }
  echo "run again: 1.0.2 and latest tagged, the index and its image signed and attested"
}

# --- The secrets: in no file of REPO, no log, no output of these checks.
reg_logged() { # COMMAND...: its output shown, and kept for the check below
  "$@" >"$work/registry-check.log" 2>&1
  local status=$?
  cat "$work/registry-check.log"
  cat "$work/registry-check.log" >>"$work/registry-output.log"
  return $status
}
registry_secrets() {
  local found
  [ -n "$reg_password" ] && [ -n "$image_password" ] && [ -d "$repo_reg" ] || { echo "no passwords or no REPO were made"; return 1; }
  found=$(grep -rlF -f <(printf '%s\n' "$reg_password" "$image_password" &&
    printf '%s:%s' "$reg_user" "$reg_password" | base64 -w0 && echo) \
    "$repo_reg" "$work"/repo-key-change "$work"/repo-stopped "$reg"/*.log "$reg"/*.json "$work"/*.log "$user_root$user_files" \
    "${docker_files[@]}" 2>/dev/null)
  [ -z "$found" ] || { echo "a password is in: $found"; return 1; }
  echo "no password in REPO ($(find "$repo_reg" -type f | wc -l) files), the registry's log, the publications' logs," \
    "docker's engines ($(find "${docker_files[@]}" -type f 2>/dev/null | wc -l) files: data roots, logs) or the output"
}
