#!/usr/bin/env bash
# check_release.sh FOLDER win32|win64
# Checks one Windows release folder: its files, the DLL's machine, exports
# and imports (check_exports.sh), and that a Visual C++ host links against
# TOBLIX.lib: a host compiled in MSVC mode (clang) that takes the address of
# every function, linked by the MSVC-compatible linker (lld-link), must import
# all 26 by their plain names from TOBLIX.dll.
set -euo pipefail
out=$1 width=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
case $width in
  win32) machine=i386 target=i686-pc-windows-msvc link_machine=x86 ;;
  win64) machine=x86-64 target=x86_64-pc-windows-msvc link_machine=x64 ;;
  *) echo "usage: $0 FOLDER win32|win64" >&2; exit 2 ;;
esac
for file in TOBLIX.dll toblix.def toblix.h libTOBLIX.dll.a TOBLIX.lib; do
  [ -s "$out/$file" ] || { echo "FAIL: $out/$file is missing"; exit 1; }
done
cmp -s "$out/toblix.h" "$source_dir/include/toblix.h" || { echo "FAIL: $out/toblix.h is not the header"; exit 1; }
bash "$here/check_exports.sh" "$machine" "$out/TOBLIX.dll" "$source_dir/src/api/toblix.def" \
  "$source_dir/src/api/toblix.map"

for tool in clang lld-link llvm-objdump; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (Debian: clang, lld)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=$(sed -n 's/^[[:space:]]*\([A-Za-z0-9_]*\)[[:space:]]*=.*$/\1/p' "$source_dir/src/api/toblix.def")
{
  echo '#include "toblix.h"'
  echo 'typedef void (*any_function)(void);'
  echo 'any_function toblix_functions[] = {'
  for name in $names; do echo "  (any_function)$name,"; done
  echo '};'
} >"$work/host.c"
clang --target="$target" -ffreestanding -Wall -Werror -I"$out" -c "$work/host.c" -o "$work/host.obj"
lld-link /nologo /dll /noentry /nodefaultlib /machine:$link_machine "$work/host.obj" "$out/TOBLIX.lib" \
  /out:"$work/host.dll"
imported=$(llvm-objdump -p "$work/host.dll")
printf '%s\n' "$imported" | grep -q "DLL Name: TOBLIX.dll" || { echo "FAIL: the host imports nothing from TOBLIX.dll"; exit 1; }
by_name=$(printf '%s\n' "$imported" |
  awk '/DLL Name: TOBLIX.dll/ { dll = 1; next } dll && /Hint\/Ord/ { listing = 1; next }
       listing && NF == 0 { exit } listing { print $NF }' | sort)
if [ "$by_name" != "$(printf '%s\n' $names | sort)" ]; then
  echo "FAIL: the Visual C++ host imports other names than the 26:"
  diff <(printf '%s\n' "$by_name") <(printf '%s\n' $names | sort) || true
  exit 1
fi
echo "$out: TOBLIX.dll ($machine), 26 plain exports; a Visual C++ host links TOBLIX.lib and imports all 26 by name"

# toblix-bridge.exe, when shipped: a single file beside TOBLIX.dll that
# imports nothing but Windows system DLLs and TOBLIX.dll itself.
if [ -f "$out/toblix-bridge.exe" ]; then
  bridge_imports=$(llvm-objdump -p "$out/toblix-bridge.exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
  printf '%s\n' "$bridge_imports" | grep -qx TOBLIX.dll || { echo "FAIL: toblix-bridge.exe does not import TOBLIX.dll"; exit 1; }
  for name in $bridge_imports; do
    case ${name,,} in
      toblix.dll | kernel32.dll | advapi32.dll | bcrypt.dll | msvcrt.dll | ws2_32.dll | mswsock.dll) ;;
      *) echo "FAIL: toblix-bridge.exe imports $name, which is neither TOBLIX.dll nor a Windows system DLL"; exit 1 ;;
    esac
  done
  echo "$out: toblix-bridge.exe imports only $(echo $bridge_imports)"
fi
