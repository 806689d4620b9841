#!/usr/bin/env bash
# Every DLL that a program or DLL of the unpacked zip imports must be in its folder or be one
# of Windows' own (those Wine has in system32, and the api-ms-win-* API sets that the loader
# resolves): a missing one would stop the program before its window.
#   package_imports.sh FOLDER OBJDUMP SYSTEM32
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 FOLDER OBJDUMP SYSTEM32" >&2; exit 2; }
dir=$1 objdump=$2 system32=$3
fail() { echo "package_imports.sh: $*" >&2; exit 1; }
[ -d "$system32" ] || fail "no $system32 (scripts/windows.sh prepare makes the Wine prefix)"
has() { [ -n "$(find "$1" -maxdepth 1 -iname "$2" -print -quit)" ]; }
files=0 imports=0 absent=0
while IFS= read -r -d '' file; do
  files=$((files + 1))
  table=$("$objdump" -p "$file") || fail "$objdump failed on $file"
  while read -r dll; do
    [ -n "$dll" ] || continue
    imports=$((imports + 1))
    has "$dir" "$dll" && continue
    case "${dll,,}" in api-ms-win-* | ext-ms-win-*) continue ;; esac
    has "$system32" "$dll" && continue
    echo "${file#"$dir"/} needs $dll, which is not in the package" >&2
    absent=$((absent + 1))
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$table")
done < <(find "$dir" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
{ [ "$files" -gt 0 ] && [ "$imports" -gt 0 ]; } || fail "read $files files and $imports imports in $dir"
[ "$absent" -eq 0 ] || fail "$absent DLL(s) missing from the package"
echo "package_imports.sh: $files programs and DLLs, $imports imports, each one found"
