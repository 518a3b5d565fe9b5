#!/bin/sh
# Makes the manual page of a CLI11 program from its own --help and --version.
#   help2man.sh HELP2MAN PROGRAM INCLUDE OUTPUT
# INCLUDE is a help2man include file (sections written by hand). When the
# program has subcommands, a COMMANDS section with the help of every
# subcommand (and of theirs) is added.
set -eu
help2man=$1 program=$2 include=$3 output=$4
name=$(basename "$program")
PATH="$(cd "$(dirname "$program")" && pwd):$PATH"
export PATH LC_ALL=C.UTF-8
# The date of the page: the newest changelog entry, so that builds agree.
changelog="$(dirname "$0")/../changelog"
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && command -v dpkg-parsechangelog >/dev/null; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -S Timestamp)
  export SOURCE_DATE_EPOCH
fi
# A sanitizer build must not report at exit into the page.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# subcommands HELP_FILE: the names listed under "Subcommands:".
subcommands() {
  awk '/^Subcommands:$/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' "$1"
}

# to_man TITLE HELP_FILE: one subsection of CLI11 help text in man markup.
# CLI11 writes "  NAME<padding to column 30>DESCRIPTION"; a longer NAME has
# its description on the next line, indented to column 30.
to_man() {
  awk -v title="$1" '
    function esc(s) { gsub(/\\/, "\\e", s); return s }
    function opt(s) { s = esc(s); gsub(/-/, "\\-", s); return s }
    # "--password TEXT Excludes: --password-file ...": the tag is the option
    # and its value; what it excludes goes after the description.
    function flush(  n) {
      if (tag == "") return
      n = index(tag, " Excludes: ")
      if (n > 0) { desc = desc " (not with " substr(tag, n + 11) ")"; tag = substr(tag, 1, n - 1) }
      print ".TP"; print "\\fB" opt(tag) "\\fR"; print esc(desc)
      tag = ""; desc = ""
    }
    function text(s) { s = esc(s); if (s ~ /^[.\047]/) s = "\\&" s; return s }
    BEGIN { print ".SS \"" opt(title) "\"" }
    NR == 1 { print text($0); next }
    /^Usage: / { flush(); sub(/^Usage: /, ""); print ".PP"; print "Usage: \\fB" opt($0) "\\fR"; next }
    /^$/ { flush(); next }
    /^[^ ].*:$/ { flush(); print ".PP"; print "\\fI" text($0) "\\fR"; next }
    /^                              / { sub(/^ +/, ""); desc = (desc == "" ? $0 : desc " " $0); next }
    /^  [^ ]/ {
      flush()
      if (length($0) > 30 && substr($0, 30, 1) == " ") { tag = substr($0, 3, 27); desc = substr($0, 31) }
      else { tag = substr($0, 3); desc = "" }
      sub(/ +$/, "", tag); sub(/^ +/, "", desc)
      next
    }
    { flush(); print ".PP"; print text($0) }
    END { flush() }
  ' "$2"
}

"$name" --help > "$tmp/help.txt"
: > "$tmp/commands.h2m"
if [ -n "$(subcommands "$tmp/help.txt")" ]; then
  echo "[COMMANDS]" >> "$tmp/commands.h2m"
  for command in $(subcommands "$tmp/help.txt"); do
    "$name" "$command" --help > "$tmp/sub.txt"
    to_man "$name $command" "$tmp/sub.txt" >> "$tmp/commands.h2m"
    for inner in $(subcommands "$tmp/sub.txt"); do
      "$name" "$command" "$inner" --help > "$tmp/inner.txt"
      to_man "$name $command $inner" "$tmp/inner.txt" >> "$tmp/commands.h2m"
    done
  done
fi

# The subcommands first: sections of include files keep the order they come in.
set --
[ -s "$tmp/commands.h2m" ] && set -- --include="$tmp/commands.h2m"
set -- "$@" --include="$include"
"$help2man" --no-info --no-discard-stderr --section=1 "$@" --output="$output" "$name"
# Let groff break long comma-separated words (examples in the help) after a
# comma, and set such a paragraph without justification.
sed -i '/^[^.].*[^ ]\{60,\}/ { s/,\([a-z]\)/,\\:\1/g; s/^/.na\n/; s/$/\n.ad/ }' "$output"
