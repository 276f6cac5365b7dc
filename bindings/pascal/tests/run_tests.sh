#!/usr/bin/env bash
# run_tests.sh BUILD_DIR LIBRARY SIMULATOR: checks the unit's declarations
# against the header, builds the test program with fpc into BUILD_DIR and
# runs it against the toblix-sim instances below.
set -euo pipefail
build=$1 library=$2 simulator=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v fpc >/dev/null || { echo "fpc is not installed (fp-compiler): skipped"; exit 77; }
python3 "$here/check_declarations.py" "$here/../Toblix.pas" "$here/../../../include/toblix.h"
mkdir -p "$build/units"
libdir=$(dirname "$library")
# 'toblix' links as -ltoblix: the library's folder (-Fl) holds the development
# link libtoblix.so, whose SONAME makes the program need libtoblix.so.1.
fpc -Mdelphi -vew -Sew -Fu"$here/.." -Fi"$here/.." -FU"$build/units" -Fl"$libdir" -k-rpath="$libdir" \
  -o"$build/ToblixTests" "$here/ToblixTests.pas" >"$build/fpc.log" || { cat "$build/fpc.log"; exit 1; }
readelf -d "$build/ToblixTests" | grep -q 'NEEDED.*\[libtoblix\.so\.1\]' || {
  echo "ToblixTests does not load libtoblix.so.1:"; readelf -d "$build/ToblixTests" | grep NEEDED; exit 1; }

pids=()
# Each port maps to a simulator's link in a folder of this run's own: the
# simulator removes it before its pty closes, so a pty number reused by
# another test's simulator is never reached through it.
links=$(mktemp -d)
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; wait; rm -rf "$links"' EXIT
for n in $(seq 1 16); do export "TOBLIX_COM$n="; done
start_sim() {  # start_sim PORT OPTIONS...: a toblix-sim whose TOBLIX_COM<PORT> line is exported
  local port=$1 out="$build/sim$1.out"
  shift
  "$simulator" --port "$port" --link "$links/com$port" "$@" >"$out" &
  pids+=($!)
  for _ in $(seq 1 200); do
    grep -q "^TOBLIX_COM$port=" "$out" && break
    sleep 0.05
  done
  local line
  line=$(grep "^TOBLIX_COM$port=" "$out") || { echo "toblix-sim printed no TOBLIX_COM$port line" >&2; exit 1; }
  [ "$line" = "TOBLIX_COM$port=$links/com$port" ] || { echo "toblix-sim did not map its link: $line" >&2; exit 1; }
  export "${line?}"
}
start_sim 3 --card 4k --lock-events 240 --lock-header 8
start_sim 4
start_sim 5 --lock-events 2 --lock-header 8
start_sim 6 --card none
start_sim 7 --silent
start_sim 8 --fault bad-header
start_sim 11 --fault status:10
for port in 12 13 14 15 16; do start_sim "$port"; done
export TOBLIX_COM10=/nonexistent/ttyUSB9  # a device that is not there; port 9 maps to nothing
export TOBLIX_COM17=/dev/null  # a device that is no serial port
"$build/ToblixTests" "$here/../../../share"
