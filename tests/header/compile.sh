#!/bin/sh
# compile.sh MODE CC CXX INCLUDE_DIR LIBRARY WORK_DIR
# Compiles use_header.c against the public header in one language mode with
# every warning an error. The C and C++ modes link it to the library and run
# it; the Visual C++ modes (clang in MSVC mode) compile it and check the
# symbol the call refers to: decorated __stdcall on 32-bit x86, plain on x64.
set -eu
mode=$1 cc=$2 cxx=$3 include=$4 library=$5 work=$6
here=$(dirname "$0")
source=$here/use_header.c
warnings="-Wall -Wextra -pedantic -Werror"
mkdir -p "$work"
out=$work/use_header_$mode

run() {
  # shellcheck disable=SC2086
  "$@" $warnings -I"$include" "$source" -x none "$library" -Wl,-rpath,"$(dirname "$library")" -o "$out"
  "$out"
}

msvc() {  # msvc TARGET SYMBOL FLAGS...
  target=$1 symbol=$2
  shift 2
  command -v clang >/dev/null && command -v llvm-nm >/dev/null ||
    { echo "clang or llvm-nm is not installed: skipped"; exit 77; }
  # shellcheck disable=SC2086
  clang --target="$target" -ffreestanding "$@" $warnings -I"$include" -c "$source" -o "$out.obj"
  llvm-nm "$out.obj" | grep -q " U $symbol\$" || { echo "expected a reference to $symbol"; llvm-nm "$out.obj"; exit 1; }
}

case $mode in
  c89|c99|c11) run "$cc" -std="$mode" ;;
  c++98|c++11|c++20) run "$cxx" -std="$mode" -x c++ ;;
  msvc-x86) msvc i686-pc-windows-msvc _GetDllVersion@4 -std=c11 ;;
  msvc-x64) msvc x86_64-pc-windows-msvc GetDllVersion -std=c11 ;;
  msvc-2008) msvc i686-pc-windows-msvc _GetDllVersion@4 -std=c89 -fms-compatibility-version=15.0 ;;
  msvc-c++) msvc x86_64-pc-windows-msvc GetDllVersion -x c++ -std=c++14 -fms-compatibility-version=19.20 ;;
  msvc-c++-x86) msvc i686-pc-windows-msvc _GetDllVersion@4 -x c++ -std=c++14 -fms-compatibility-version=19.20 ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
