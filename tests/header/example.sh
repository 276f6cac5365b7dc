#!/bin/sh
# example.sh MODE CC INCLUDE_DIR LIBRARY SIMULATOR EXAMPLE WORK_DIR
# The manual's first session, compiled as it is in one C mode with every
# warning an error, linked to the library and run against the simulator: it
# must find the encoder, issue its guest card and read it back.
set -eu
mode=$1 cc=$2 include=$3 library=$4 simulator=$5 example=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../install/with_simulator.sh"
rm -rf "$work" && mkdir -p "$work"
"$cc" -std="$mode" -Wall -Wextra -pedantic -Werror -I"$include" "$example" "$library" \
  -Wl,-rpath,"$(dirname "$library")" -o "$work/first_session"
start_simulator "$simulator" "$work"
run_example "$work/first_session"
