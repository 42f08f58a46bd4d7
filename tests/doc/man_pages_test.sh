#!/usr/bin/env bash
# The manual pages keep up with the programs: every option that a program's --help lists (for
# veltra, that of each of its commands too) is named in its page, each page formats without a
# warning from man, and the completion scripts are valid bash.
#
#   man_pages_test.sh MAN_DIR COMPLETION_DIR VELTRA VELTRA_SIM [VELTRA_UPDATER]
set -euo pipefail
man_dir=$1 completion_dir=$2 veltra=$3 sim=$4 updater=${5:-}
status=0

# The options that start a line of a help text, one a line.
options_in() { sed -nE 's/^ +(-[a-zA-Z], ?)?(--[a-z][a-z0-9-]*).*/\2/p' | sort -u; }

# check PAGE OPTIONS: every option (one a line) is named in the page, where roff writes each
# hyphen as \-. A help that lists none did not run.
check() {
  local option
  if [ -z "$2" ]; then
    echo "no options to look for in $1: the program's --help failed"
    status=1
  fi
  local roff
  while read -r option; do
    # The option as roff writes it, as a regular expression, and not a longer option's start.
    roff=${option//-/\\-}
    grep -qE -- "${roff//\\/\\\\}([^a-z0-9\\]|\\\\[^-]|\$)" "$man_dir/$1" || {
      echo "$1 does not name $option"
      status=1
    }
  done <<<"$2"
}

# The help of a veltra command and of every command below it.
veltra_helps() {
  local help command
  help=$("$veltra" "$@" --help)
  printf '%s\n' "$help"
  for command in $(awk '/^Subcommands:/ { on = 1; next } on && NF == 0 { exit } on { print $1 }' \
    <<<"$help"); do
    veltra_helps "$@" "$command"
  done
}

check veltra.1 "$(veltra_helps | options_in)"
check veltra-sim.1 "$("$sim" --help | options_in)"
if [ -n "$updater" ]; then
  check veltra-updater.1 "$(QT_QPA_PLATFORM=offscreen "$updater" --help 2>/dev/null | options_in)"
fi

for page in veltra.1 veltra-sim.1 veltra-updater.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$man_dir/$page" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
done
for script in "$completion_dir"/*; do
  bash -n "$script" || status=1
done
exit "$status"
