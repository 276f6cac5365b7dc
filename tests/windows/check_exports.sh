#!/usr/bin/env bash
# Checks TOBLIX.dll against the module definition: a 32-bit DLL that exports
# exactly the plain names of toblix.def (no decorated duplicates) and imports
# nothing but Windows system DLLs, and that names the same functions as the
# Linux version script. Exit 77 (skipped) when the DLL or objdump is missing,
# except under CI, which installs everything and so must skip nothing.
#   check_exports.sh TOBLIX.dll toblix.def toblix.map
set -euo pipefail
dll=$1
def=$2
map=$3

. "$(dirname "$0")/skip.sh"
[ -f "$dll" ] || skip "$dll is missing: build the windows-x86 preset (scripts/build windows-x86)"
objdump=$(command -v i686-w64-mingw32-objdump || true)
[ -n "$objdump" ] || skip "i686-w64-mingw32-objdump is missing (Debian: binutils-mingw-w64-i686)"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every export line reads "Name = Name@N": the plain name bound to the
# stdcall symbol, N being four bytes per argument.
while IFS= read -r line; do
  case "$line" in
    ''|LIBRARY*|EXPORTS*|\;*) continue ;;
  esac
  if ! [[ "$line" =~ ^[[:space:]]*([A-Za-z0-9_]+)[[:space:]]*=[[:space:]]*([A-Za-z0-9_]+)@([0-9]+)[[:space:]]*$ ]] ||
     [ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ] || [ $((BASH_REMATCH[3] % 4)) -ne 0 ]; then
    fail "toblix.def: \"$line\" is not of the form Name = Name@N"
  fi
done < "$def"
grep -q '^LIBRARY[[:space:]]\+TOBLIX\.dll[[:space:]]*$' "$def" || fail "toblix.def: no line LIBRARY TOBLIX.dll"

dump=$("$objdump" -p "$dll")
format=$("$objdump" -f "$dll" | sed -n 's/.*file format //p')
[ "$format" = pei-i386 ] || fail "$dll is $format, not a 32-bit x86 DLL (pei-i386)"

expected=$(sed -n 's/^[[:space:]]*\([A-Za-z0-9_]*\)[[:space:]]*=.*$/\1/p' "$def" | sort)
linux=$(sed -n 's/^[[:space:]]*\([A-Za-z][A-Za-z0-9_]*\)[[:space:]]*;[[:space:]]*$/\1/p' "$map" | sort)
if [ "$expected" != "$linux" ]; then
  fail "toblix.def and toblix.map name different functions (< toblix.def, > toblix.map):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$linux") || true
fi
exported=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
if [ "$expected" != "$exported" ]; then
  fail "the DLL's export names differ from toblix.def (< toblix.def, > TOBLIX.dll):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exported") || true
fi

# Only what every Windows has: no libgcc, libstdc++ or winpthread DLL.
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
while IFS= read -r name; do
  [ -n "$name" ] || continue
  case "${name,,}" in
    kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*.dll) ;;
    *) fail "$dll imports $name, which is not a Windows system DLL" ;;
  esac
done <<< "$imports"

count=$(printf '%s\n' "$expected" | grep -c . || true)
if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "ok: $count plain exports as in toblix.def; imports: $(echo $imports)"
