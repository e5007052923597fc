# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# What every release command starts with, sourced first: the system's tools
# whatever the caller's PATH holds, the C locale, no CDPATH, a known umask;
# tools, the folder of the release tools; and die, which says why in the
# command's name ($me, set before) and ends it with die_status (1 unless set).
# A tool of libexec sets its me from TO10_ME, which this exports, so that
# it speaks in the name of the command that runs it (publish, not release).
set -uo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
unset CDPATH
umask 022
export TO10_ME=$me

tools=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd) || exit 1

die() {
  echo "$me: $*" >&2
  exit "${die_status:-1}"
}
