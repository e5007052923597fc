# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
#
# The options of a maintainer's command, from one table, sourced after
# prelude.bash: the parser accepts what the table names and --help
# describes the same, so that an option cannot be added without its line.
#
# A command sets usage_lines (a form each; a line that is no form, such as
# what an operand is, too), declares each option with
#
#   option NAME ARG VARIABLE TEXT
#
# (ARG what it takes, such as DIR, or "" for a flag; VARIABLE the one it
# sets, appended to where it is an array, 1 for a flag; TEXT what it does
# and its default), then runs options_parse "$@", which reads the options
# up to the first operand or --, as --NAME VALUE or --NAME=VALUE, and
# leaves the operands in options_operands and the options given as keys
# of options_given. --help prints the usage and the table to standard
# output and exits 0; usage prints the usage to standard error and exits 2.

options_names=()
declare -A options_arg=() options_var=() options_text=() options_given=()
options_operands=()

option() { # NAME ARG VARIABLE TEXT
  options_names+=("$1")
  options_arg[$1]=$2 options_var[$1]=$3 options_text[$1]=$4
}

usage_print() {
  local line prefix="usage:"
  for line in "${usage_lines[@]}"; do
    printf '%s %s\n' "$prefix" "$line"
    prefix="      "
  done
}

usage() {
  usage_print >&2
  exit 2
}

options_help() {
  usage_print
  local name shown width=6
  for name in "${options_names[@]}"; do
    shown="$name${options_arg[$name]:+ ${options_arg[$name]}}"
    [ ${#shown} -le $width ] || width=${#shown}
  done
  printf '\noptions:\n'
  for name in "${options_names[@]}"; do
    printf '  %-*s  %s\n' "$width" "$name${options_arg[$name]:+ ${options_arg[$name]}}" "${options_text[$name]}"
  done
  printf '  %-*s  %s\n' "$width" --help "print this help and exit"
  exit 0
}

options_set() { # NAME VALUE
  local var=${options_var[$1]}
  if [[ $(declare -p "$var") == "declare -a"* ]]; then
    local -n options_list=$var
    options_list+=("$2")
  else
    printf -v "$var" '%s' "$2"
  fi
  options_given[$1]=1
}

options_unknown() {
  echo "$me: unknown option $1" >&2
  usage
}

options_parse() {
  local name
  while [ $# -gt 0 ]; do
    case $1 in
    --help) options_help ;;
    --) shift; break ;;
    --*=*)
      # A flag takes no value: --keyring=x is no option of it.
      name=${1%%=*}
      [ -n "${options_arg[$name]:-}" ] || options_unknown "$1"
      options_set "$name" "${1#*=}"
      shift
      ;;
    -?*)
      [ -n "${options_var[$1]:-}" ] || options_unknown "$1"
      if [ -z "${options_arg[$1]}" ]; then
        options_set "$1" 1
        shift
      else
        [ $# -ge 2 ] || usage
        options_set "$1" "$2"
        shift 2
      fi
      ;;
    *) break ;;
    esac
  done
  options_operands=("$@")
}
