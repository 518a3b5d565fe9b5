#!/usr/bin/env bash
# Renders every manual page with man-db as lintian does (groff warnings
# fail), checks the sections every page needs, and that the page of kvrctl
# describes each of its subcommands.
#   check_man_pages.sh KVRCTL PAGE...
set -uo pipefail
kvrctl=$1; shift
export LC_ALL=C.UTF-8 MANWIDTH=80
faults=0
fail() { echo "FAIL: $*"; faults=$((faults + 1)); }

for page in "$@"; do
  name=$(basename "$page" .1)
  warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$name: groff warnings:"$'\n'"$warnings"
  text=$(man -l -P cat "$page" 2>/dev/null | col -b)
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "$name: no $section section"
  done
  grep -Eq "^ +$name +- " <<<"$text" || fail "$name: the NAME section does not name $name"
  echo "$name: $(wc -l <<<"$text") lines"
done

for page in "$@"; do
  [[ $(basename "$page") == kvrctl.1 ]] || continue
  text=$(man -l -P cat "$page" 2>/dev/null | col -b)
  commands=$("$kvrctl" --help | awk '/^Subcommands:$/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }')
  [[ -n $commands ]] || fail "kvrctl --help lists no subcommands"
  for command in $commands; do
    grep -Eq "^ +kvrctl $command( |\$)" <<<"$text" || fail "kvrctl.1: no subsection for '$command'"
    # Each option of the subcommand is described on the page.
    for option in $("$kvrctl" "$command" --help | grep -Eo '^  --[a-z-]+'); do
      grep -q -- "$option" <<<"$text" || fail "kvrctl.1: '$command' option $option missing"
    done
  done
  echo "kvrctl: subcommands described:" $commands
done

if ((faults)); then echo "$faults fault(s)"; exit 1; fi
echo "manual pages fine: $#"
