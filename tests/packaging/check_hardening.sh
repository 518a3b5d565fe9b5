#!/usr/bin/env bash
# Reads the ELF headers, dynamic section, notes and dynamic symbols of the
# built programs and fails when a hardening flag is missing:
#   PIE (type DYN, FLAGS_1 PIE), full RELRO (GNU_RELRO and BIND_NOW), the
#   stack protector (__stack_chk_fail), control-flow protection (the IBT and
#   SHSTK property note, where the C runtime's start files carry it, so that
#   the toolchain can mark a program at all) and, with --fortify (optimised
#   builds without sanitizers), FORTIFY's checked calls (__*_chk).
# Usage: check_hardening.sh [--fortify] [--cc COMPILER] PROGRAM...
set -uo pipefail
fortify=0
cc=cc
while [[ $# -gt 0 ]]; do
  case "$1" in
    --fortify) fortify=1; shift ;;
    --cc) cc="$2"; shift 2 ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: check_hardening.sh [--fortify] [--cc COMPILER] PROGRAM..." >&2; exit 2; }
command -v readelf >/dev/null || { echo "readelf is missing (binutils)" >&2; exit 2; }

cet=0
start_files=$("$cc" -print-file-name=Scrt1.o 2>/dev/null)
if [[ -f "$start_files" ]] && readelf -W -n "$start_files" 2>/dev/null | grep -q "x86 feature: IBT, SHSTK"; then
  cet=1
fi

status=0
for program in "$@"; do
  name=$(basename "$program")
  missing=()
  if ! header=$(readelf -W -h -l -d "$program" 2>&1); then
    echo "$name: not an ELF program: $header"
    status=1
    continue
  fi
  grep -Eq "Type:[[:space:]]+DYN" <<<"$header" && grep -Eq "FLAGS_1\).*PIE" <<<"$header" || missing+=("PIE")
  grep -q "GNU_RELRO" <<<"$header" || missing+=("RELRO (no GNU_RELRO segment)")
  grep -Eq "\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|FLAGS_1\).* NOW" <<<"$header" || missing+=("BIND_NOW (-z now)")
  symbols=$(readelf -W --dyn-syms "$program")
  grep -q " __stack_chk_fail" <<<"$symbols" || missing+=("stack protector (__stack_chk_fail)")
  if [[ $fortify -eq 1 ]]; then
    grep -Eq " __[a-z0-9_]+_chk(@| |$)" <<<"$symbols" || missing+=("FORTIFY (no __*_chk call)")
  fi
  if [[ $cet -eq 1 ]]; then
    readelf -W -n "$program" | grep -q "x86 feature: IBT, SHSTK" || missing+=("CET (IBT, SHSTK property note)")
  fi
  if [[ ${#missing[@]} -eq 0 ]]; then
    echo "$name: hardened (PIE, RELRO, BIND_NOW, stack protector$([[ $cet -eq 1 ]] && echo ", CET")$([[ $fortify -eq 1 ]] && echo ", FORTIFY"))"
  else
    printf '%s: missing %s\n' "$name" "$(IFS=,; echo "${missing[*]}" | sed 's/,/, /g')"
    status=1
  fi
done
exit $status
