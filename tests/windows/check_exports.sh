#!/usr/bin/env bash
# Checks TOBLIX.dll against the module definition: a DLL of the given
# machine (i386 or x86-64) that exports exactly the plain names of toblix.def
# (no decorated duplicates) and imports nothing but Windows system DLLs, and
# that names the same functions as the Linux version script. Exit 77
# (skipped) when the DLL or objdump is missing, except under CI, which
# installs everything and so must skip nothing.
#   check_exports.sh i386|x86-64 TOBLIX.dll toblix.def toblix.map
set -euo pipefail
machine=$1
dll=$2
def=$3
map=$4

# The DLLs every Windows has; anything else (libgcc, libstdc++, winpthread)
# would have to ship beside TOBLIX.dll.
system_dlls=(kernel32.dll msvcrt.dll ucrtbase.dll ws2_32.dll 'api-ms-win-*.dll')

. "$(dirname "$0")/skip.sh"
case "$machine" in
  i386) preset=windows-x86 toolchain=i686-w64-mingw32 package=binutils-mingw-w64-i686 ;;
  x86-64) preset=windows-x64 toolchain=x86_64-w64-mingw32 package=binutils-mingw-w64-x86-64 ;;
  *) echo "usage: $0 i386|x86-64 TOBLIX.dll toblix.def toblix.map" >&2; exit 2 ;;
esac
[ -f "$dll" ] || skip "$dll is missing: build the $preset preset (scripts/build $preset)"
objdump=$(command -v "$toolchain-objdump" || true)
[ -n "$objdump" ] || skip "$toolchain-objdump is missing (Debian: $package)"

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

format=$("$objdump" -f "$dll" 2>/dev/null | sed -n 's/.*file format //p' || true)
if [ "$format" != "pei-$machine" ]; then
  echo "FAIL: $dll is ${format:-no file $objdump reads}, not a pei-$machine DLL"
  exit 1
fi
dump=$("$objdump" -p "$dll")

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

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
[ -n "$imports" ] || fail "$dll imports nothing, not even KERNEL32.dll: the import table was not read"
while IFS= read -r name; do
  [ -n "$name" ] || continue
  known=
  for pattern in "${system_dlls[@]}"; do
    # shellcheck disable=SC2053 # the list holds patterns
    [[ "${name,,}" == $pattern ]] && known=yes
  done
  [ -n "$known" ] || fail "$dll imports $name, which is not a Windows system DLL"
done <<< "$imports"

count=$(printf '%s\n' "$expected" | grep -c . || true)
if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "ok: $machine DLL, $count plain exports as in toblix.def; imports: $(echo $imports)"
