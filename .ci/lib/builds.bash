# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The checks of the tree itself: the README's test command, each
# configuration in its own build tree with its tests, the static checks,
# install, the packages a glibc tree refuses, SOURCE_DATE_EPOCH's refusals,
# each cross target, reuse lint, and where CI's tools come from.

# The README's test command, as written there (checked below).
readme_test='cmake --workflow --preset default'

# Every command that CI and the release tools name, and that is on this
# machine, comes from a package a brand-new machine has
# (.ci/new-machine.txt) or that the lists above bring, with what they
# depend on: a tool found here by chance, installed by hand or by another
# project, would pass CI here and fail it on a new machine. A word of .ci/
# and release/ (outside comments) is taken for a command when it names one
# on PATH; what runs only in a root CI makes is not on the machine's.
tools() {
  local tmp=$work/tools w p real pkg ok missing=() checked=0
  mkdir -p "$tmp" || return 1
  # As install_missing installs them: packages with what they recommend.
  local depends=(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances)
  local packages=() packages_alone=()
  read -r -a packages <<<"${CI_PACKAGES:?.ci/run gives its lists of packages}"
  read -r -a packages_alone <<<"${CI_PACKAGES_ALONE:-}"
  { "${depends[@]}" "${packages[@]}" && "${depends[@]}" --no-recommends "${packages_alone[@]}"; } 2>/dev/null |
    grep -v '^ ' | sed 's/:.*//; s/^<\(.*\)>$/\1/' >"$tmp/listed" &&
    grep -v '^#' .ci/new-machine.txt >>"$tmp/listed" && LC_ALL=C sort -u -o "$tmp/listed" "$tmp/listed" || return 1
  git ls-files -z .ci release | grep -zvE '\.(json|md|conf|toml|license|service|timer|txt)$' |
    xargs -0 grep -hv '^\s*#' | grep -oE '(^|[ ;|&(`$"])[a-z][a-z0-9_.+-]{1,30}' | sed -E 's/^[ ;|&(`$"]*//' |
    LC_ALL=C sort -u >"$tmp/words" || return 1
  while read -r w; do
    p=$(type -P "$w") || continue
    real=$(readlink -f "$p")
    # dpkg knows a file by the path its package gives (/bin/x for /usr/bin/x
    # on a merged /usr), and not one that only an alternative or a script
    # put there: such a file is not a package's to check.
    pkg=$(dpkg-query -S "$p" "$real" "${real#/usr}" 2>/dev/null | head -1 | sed 's/: .*//')
    [ -n "$pkg" ] || continue
    checked=$((checked + 1)) ok=0
    for p in ${pkg//,/ }; do grep -qxF "${p%%:*}" "$tmp/listed" && ok=1; done
    [ $ok = 1 ] || missing+=("$w ($pkg)")
  done <"$tmp/words"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "commands that a brand-new machine lacks and .ci/run's lists do not bring:"
    printf '  %s\n' "${missing[@]}"
    return 1
  fi
  echo "$checked commands named in .ci/ and release/, each from a new machine's package or one of CI's lists"
}

# grep -q stops reading at the first match, and under pipefail the writer's
# SIGPIPE would then fail the pipeline: greps after a pipe read it all.
readme_test_command() {
  sed 's/^ *//' README.md | grep -xF "$readme_test" >/dev/null || { echo "README.md no longer shows: $readme_test"; return 1; }
  eval "$readme_test"
}

# A file's size against its limit, in bytes.
at_most() {
  local size
  size=$(stat -c %s "$1") || return 1
  echo "$1: $size bytes (at most $2)"
  [ "$size" -le "$2" ]
}

# GCC, musl, -Werror; then the musl executable's promises: static, small.
config_musl() {
  cmake --workflow --preset ci-musl && at_most build-ci-musl/to10 "$(limit_in "$native_limits" "$host_release")"
}

config_glibc() { cmake --workflow --preset ci-glibc; }

config_clang() { cmake --workflow --preset ci-clang; }

# The test harness under ASan and UBSan, against the default build's to10.
sanitize() { cmake --preset sanitize -DTO10_WERROR=ON >/dev/null && cmake --workflow --preset sanitize; }

format() {
  git ls-files -z '*.cpp' '*.c' '*.h' | xargs -0 clang-format --dry-run -Werror
}

# clang-tidy and cppcheck read the compile database of the clang build,
# whose flags clang's own tools understand (the musl build's specs file is GCC's).
clang_compile_db() {
  [ -f build-ci-clang/compile_commands.json ] || cmake --preset ci-clang >/dev/null
}

# Its findings go to standard output; standard error holds only the count of
# warnings it did not show (system headers), shown when it fails.
tidy() {
  clang_compile_db || return 1
  clang-tidy --quiet -p build-ci-clang src/to10.cpp tests/*.cpp 2>"$work/tidy.err" ||
    { cat "$work/tidy.err"; return 1; }
}

# cppcheck 2.11 and later limit how far they follow branches unless told
# not to, and say so in a message that fails the check; 2.10 (Debian 12's)
# has no such limit and no such option.
cppcheck_all() {
  clang_compile_db || return 1
  local whole=()
  cppcheck --check-level=exhaustive --version >/dev/null 2>&1 && whole=(--check-level=exhaustive)
  cppcheck --project=build-ci-clang/compile_commands.json --library=googletest \
    --enable=warning,style,performance,portability --inline-suppr \
    --suppress=missingIncludeSystem --error-exitcode=1 --quiet "${whole[@]}"
}

# bash is checked as it runs: each command, with what it sources; and the
# files that are sourced, whose variables and functions the sourcing file
# sets and uses (SC2154, SC2034).
shellcheck_all() {
  shellcheck -x -S warning release/build release/rebuild release/publish release/mirror release/libexec/sign release/libexec/image \
    release/libexec/keyring release/libexec/registry \
    bench/run .ci/run &&
    shellcheck -x -S warning -e SC2154,SC2034 release/libexec/*.bash .ci/lib/*.bash .ci/checks/*.bash .ci/fixtures/*.bash &&
    echo "shellcheck: clean"
}

man_page() {
  local warnings
  warnings=$(groff -man -ww -z man/to10.1 2>&1) || return 1
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}

# Install, from the musl build.
install_tree() {
  local prefix=$work/install f
  cmake --install build-ci-musl --prefix "$prefix" || return 1
  for f in bin/to10 share/man/man1/to10.1.gz share/doc/to10/copyright share/doc/to10/changelog.gz; do
    test -f "$prefix/$f" || { echo "install lacks $f"; return 1; }
  done
  "$prefix/bin/to10" | cmp - tests/expected.txt
}

# Packages (and so releases) are of musl builds only.
packages_in() { find "$1" \( -name '*.deb' -o -name '*.rpm' -o -name '*.tar.gz' \) -print; }

# A glibc tree refuses every package, saying why, and installs all the same.
glibc_packages() {
  local g log=$work/glibc.log
  (cd build-ci-glibc && rm -rf ./*.deb ./*.rpm ./*.tar.gz _CPack_Packages) || return 1
  for g in DEB RPM TGZ; do
    if (cd build-ci-glibc && cpack -G "$g") >"$log" 2>&1; then
      echo "cpack -G $g made a package of the glibc build"
      return 1
    fi
    grep -q 'no package (.deb, .rpm or .tar.gz) from this tree: this tree links' "$log" || { cat "$log"; return 1; }
    echo "cpack -G $g: refused"
  done
  sed -n 's/^ *//; /to10: no package/,/^$/p' "$log"
  [ -z "$(packages_in build-ci-glibc)" ] || { packages_in build-ci-glibc; return 1; }
  cmake --install build-ci-glibc --prefix "$work/install-glibc" >/dev/null &&
    "$work/install-glibc/bin/to10" | cmp - tests/expected.txt
}

# SOURCE_DATE_EPOCH, when set, is a whole number of seconds: anything else
# stops each generator with one message naming it, and leaves no package.
bad_epoch() {
  local tree=build-ci-musl value g log=$work/epoch.log rc=0
  for value in '' abc 0x10 1.5 '1700000000 ' -1 1e9 9999999999999; do
    for g in DEB RPM TGZ; do
      (cd "$tree" && rm -rf ./*.deb ./*.rpm ./*.tar.gz _CPack_Packages) || return 1
      if (cd "$tree" && SOURCE_DATE_EPOCH=$value cpack -G "$g") >"$log" 2>&1; then
        echo "SOURCE_DATE_EPOCH='$value' cpack -G $g: made a package"
        rc=1
      elif ! grep -qF "to10: SOURCE_DATE_EPOCH is '$value'," "$log"; then
        echo "SOURCE_DATE_EPOCH='$value' cpack -G $g: failed without naming it:"
        cat "$log"
        rc=1
      elif [ -n "$(packages_in "$tree")" ]; then
        echo "SOURCE_DATE_EPOCH='$value' cpack -G $g: left $(packages_in "$tree")"
        rc=1
      fi
    done
  done
  echo "refused: $(grep -o "to10: SOURCE_DATE_EPOCH is.*" "$log")"
  # A good one is taken as it is.
  (cd "$tree" && SOURCE_DATE_EPOCH=1000000000 cpack -G TGZ >/dev/null) &&
    tar -tvzf "$tree"/*.tar.gz | grep ' 2001-09-09 01:46 ' >/dev/null || { echo "SOURCE_DATE_EPOCH=1000000000 was not taken"; rc=1; }
  return $rc
}

# One cross target: the maintainer's guide's command for it, built with -Werror (the
# workflow keeps the cached value) and tested under qemu, and the
# executable's size. Its packages are checked in the release.
cross() {
  local preset=$1 limit
  local command="cmake --workflow --preset $preset"
  grep -qF "$command" MAINTAINING.md ||
    { echo "MAINTAINING.md does not give: $command"; return 1; }
  limit=$(limit_in "$4" "$host_release")
  if [ -z "$limit" ]; then
    # Its release's build root builds and tests it: see its packages' check.
    echo "not built on $host_release, which has no musl for $preset ($4)"
    return 0
  fi
  cmake --preset "$preset" -DTO10_WERROR=ON >/dev/null &&
    $command &&
    at_most "build-$preset/to10" "$limit"
}

# Every file that can hold a comment says its license and copyright, the
# others have a .license file beside them: reuse lint passes, and fails for
# a file added without either.
reuse_lint() {
  reuse lint || return 1
  local clone=$work/reuse
  git clone -q . "$clone" && echo "a file with no notice" >"$clone/tests/notice-less.txt" || return 1
  if (cd "$clone" && reuse lint) >"$work/reuse.log" 2>&1; then
    echo "reuse lint passed a file without a notice"
    return 1
  fi
  grep -F 'tests/notice-less.txt' "$work/reuse.log"
}
