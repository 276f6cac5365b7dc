#!/usr/bin/env bash
# Runs the test hosts of TOBLIX.dll under Wine: the 32-bit ones of the
# windows-x86 build or the 64-bit ones of the windows-x64 build, whichever
# WINDOWS_BINARY_DIR holds (one prefix runs both).
#   run_under_wine.sh offline WINDOWS_BINARY_DIR WINEPREFIX
#     the serial backend against a fake system, and both hosts with no
#     encoder: every export by its plain name, COM31 linked to /dev/null (a
#     device that is no serial port);
#   run_under_wine.sh session WINDOWS_BINARY_DIR WINEPREFIX TOBLIX_SIM
#     the front-desk session against the simulator (an empty TOBLIX_SIM: the
#     build has none, and the run is skipped), whose pty the prefix
#     maps to COM20 (a dosdevices link to the simulator's own link in the
#     run's work folder: Wine assigns such a high number to none of the
#     devices it detects, so it leaves the link alone);
#   run_under_wine.sh network WINDOWS_BINARY_DIR WINEPREFIX TOBLIX_SIM
#     the same session against the simulator's TCP listener, raw and then
#     RFC 2217: TOBLIX_COM20 in Wine's environment holds the URL, and COM20
#     is no serial port;
#   run_under_wine.sh bridge WINDOWS_BINARY_DIR WINEPREFIX TOBLIX_SIM
#     toblix-bridge.exe on a free loopback port before the simulator on
#     COM20, checked from Linux by bridge_smoke.py, then stopped with Ctrl-C
#     (Wine turns SIGINT into the console's Ctrl-C event).
# The prefix is made once (about ten seconds) and reused by later runs; runs
# on one prefix take turns. Exit 77 (skipped) when a piece is missing, except
# under CI, which installs everything and so must skip nothing.
set -euo pipefail
mode=${1:-}
windows_dir=${2:-}
prefix=${3:-}
sim=${4:-}
session_port=20
dead_port=31

. "$(dirname "$0")/skip.sh"
case "$mode" in
  offline) ;;
  session|network|bridge)
    # An empty path: this build has no simulator target at all.
    if [ -z "$sim" ]; then echo "SKIP: this build has no toblix-sim"; exit 77; fi
    [ -x "$sim" ] || skip "the simulator $sim is not built" ;;
  *) echo "usage: $0 offline|session|network|bridge WINDOWS_BINARY_DIR WINEPREFIX [TOBLIX_SIM]" >&2; exit 2 ;;
esac
[ -n "$prefix" ] || { echo "usage: $0 offline|session|network|bridge WINDOWS_BINARY_DIR WINEPREFIX [TOBLIX_SIM]" >&2; exit 2; }
preset=$(basename "$windows_dir")
for file in TOBLIX.dll toblix_host.exe toblix_link_host.exe toblix_serial_test.exe; do
  [ -f "$windows_dir/$file" ] ||
    skip "$windows_dir/$file is missing: build the $preset preset (scripts/build $preset)"
done
if [ "$mode" = bridge ] && [ ! -f "$windows_dir/toblix-bridge.exe" ]; then
  skip "$windows_dir/toblix-bridge.exe is missing: build the $preset preset (scripts/build $preset; it needs libboost1.81-dev, nlohmann-json3-dev and libcli11-dev)"
fi
if [ "$mode" = bridge ]; then
  command -v python3 >/dev/null || skip "python3 is not installed"
  python3 -c 'import requests' 2>/dev/null || skip "python3-requests is not installed"
fi
windows_dir=$(cd "$windows_dir" && pwd)
# The PE header's machine field: 8664 for x86-64, 014c for i386.
pe_offset=$(od -An -tu4 -j60 -N4 "$windows_dir/toblix_host.exe" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe_offset + 4)) -N2 "$windows_dir/toblix_host.exe" | tr -d ' ')
command -v wine >/dev/null || skip "wine is not installed (Debian: wine wine32:i386 wine64)"
command -v wineserver >/dev/null || skip "wineserver is not installed (Debian: wine)"
command -v flock >/dev/null || skip "flock is not installed (Debian: util-linux)"

mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
# No Mono or Gecko download prompts: the hosts need neither.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec 9>"$prefix.lock"
flock 9

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  # COM20 leads into the work folder, which goes now.
  [ -n "${link:-}" ] && rm -f "$link"
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; echo "FAIL: wineboot"; exit 1; }
  # wineboot returns before the server has written the registry files, whose
  # first line tells the prefix's width below: they are there once it exits.
  wineserver -w
fi
mkdir -p "$WINEPREFIX/dosdevices"
# A prefix made by a Wine without its 64-bit half runs 32-bit programs only.
if [ "$machine" = 8664 ] && ! grep -q '^#arch=win64' "$WINEPREFIX/system.reg"; then
  skip "$WINEPREFIX is a 32-bit Wine prefix: install wine64 (Debian) and remove the prefix to run 64-bit hosts"
fi
# A server of the prefix's own, its output (objects left at exit) kept off
# the test's; one left by wineboot or an earlier run is stopped first.
wineserver -k 2>/dev/null || true
wineserver -p5 >"$work/wineserver.log" 2>&1

# wine runs each program with the work folder as its current one, so that
# nothing it writes lands in the source or build tree. A host runs in a few
# seconds; a Wine that hangs while it starts (seen once, a service of the
# prefix stuck) is stopped after a minute and gets a fresh server, once.
attempt() { (cd "$work" && timeout --kill-after=5 60 wine "$@"); }
restart_wine() {
  echo "wine did not finish within a minute: restarting its server and trying once more"
  wineserver -k 2>/dev/null || true
  pkill -KILL -f "$WINEPREFIX" 2>/dev/null || true
  wineserver -p5 >>"$work/wineserver.log" 2>&1
}
# before_retry: what a second try needs besides a fresh server.
before_retry=:
run() {
  local code=0
  attempt "$@" || code=$?
  [ "$code" -eq 124 ] || [ "$code" -eq 137 ] || return "$code"
  restart_wine
  "$before_retry"
  attempt "$@"
}

if [ "$mode" = offline ]; then
  ln -sfn /dev/null "$WINEPREFIX/dosdevices/com$dead_port"
  status=0
  run "$windows_dir/toblix_serial_test.exe" || status=1
  run "$windows_dir/toblix_link_host.exe" || status=1
  run "$windows_dir/toblix_host.exe" offline "$dead_port" || status=1
  exit "$status"
fi

link="$WINEPREFIX/dosdevices/com$session_port"
# The simulator's own link, in this run's work folder: it goes before the pty
# closes (and the folder with the run), so COM20, a link to it, never leads to
# a pty that another test's simulator got the same number for. The listener
# of the network runs opens the pty by it too.
encoder="$work/encoder"
# A simulator with a new card: on COM20's pty (session), or behind one of its
# listeners (network), whose URL goes to the Windows process in TOBLIX_COM20:
# Wine hands the Unix environment on.
start_sim() {
  rm -f "$link"
  if [ "$mode" = network ]; then
    "$sim" --card 1k --port "$session_port" --link "$encoder" --"$listener" 127.0.0.1:0 >"$work/sim.log" 2>&1 &
  else
    "$sim" --card 1k --port "$session_port" --link "$encoder" >"$work/sim.log" 2>&1 &
  fi
  sim_pid=$!
  local mapping=
  for _ in $(seq 100); do
    mapping=$(sed -n "s/^TOBLIX_COM$session_port=//p" "$work/sim.log")
    [ -n "$mapping" ] && [ -L "$encoder" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log"; echo "FAIL: the simulator stopped"; exit 1; }
    sleep 0.1
  done
  [ -n "$mapping" ] || { cat "$work/sim.log"; echo "FAIL: the simulator printed no TOBLIX_COM line"; exit 1; }
  [ -L "$encoder" ] || { cat "$work/sim.log"; echo "FAIL: the simulator made no link $encoder"; exit 1; }
  if [ "$mode" = network ]; then
    # The RFC 2217 run names the host, so that the resolver runs too.
    [ "${listener:-}" = rfc2217 ] && mapping=${mapping/127.0.0.1/localhost}
    export "TOBLIX_COM$session_port=$mapping"
    echo "TOBLIX_COM$session_port=$mapping"
  else
    ln -s "$encoder" "$link"
    echo "COM$session_port -> $encoder -> $(readlink "$encoder")"
  fi
}
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

# The session writes the card: a second try needs a new one.
restart_sim() {
  stop_sim
  start_sim
}
before_retry=restart_sim

if [ "$mode" = bridge ]; then
  start_sim
  echo A1B2C3D4E5F6 >"$work/system.key"
  chmod 600 "$work/system.key"
  log=$work/bridge.log
  # A key file that others may read is refused: Wine shows the Unix mode
  # 0644 as an access list that lets everyone read.
  chmod 644 "$work/system.key"
  code=0
  (cd "$windows_dir" && exec wine toblix-bridge.exe --port "$session_port" --key-file "Z:$work/system.key" \
     --token-file "Z:$work/token") 2>"$log" || code=$?
  if [ "$code" -ne 2 ] || ! grep -q 'can be read or changed by others' "$log" || [ -e "$work/token" ]; then
    cat "$log"
    echo "FAIL: a key file others can read was not refused (exit $code)"
    exit 1
  fi
  echo "ok: a key file others can read is refused"
  chmod 600 "$work/system.key"
  # Wine sees the Unix root as drive Z:. The token file does not exist yet:
  # the bridge creates it, this user's alone.
  (cd "$windows_dir" && exec wine toblix-bridge.exe --listen 127.0.0.1:0 --port "$session_port" \
     --key-file "Z:$work/system.key" --token-file "Z:$work/token" --foreground) 2>"$log" &
  wine_pid=$!
  url=
  for _ in $(seq 600); do
    url=$(sed -n 's|^toblix-bridge: listening on \(http://127\.0\.0\.1:[0-9]*\)/.*|\1|p' "$log")
    [ -n "$url" ] && break
    kill -0 "$wine_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$log" "$work/sim.log"; echo "FAIL: toblix-bridge.exe did not start listening"; exit 1; }
  echo "toblix-bridge.exe listens on $url"
  status=0
  # The token file it created is this user's alone; Wine shows that access
  # list to Unix as a mode without any bits for others.
  mode_bits=$(stat -c %a "$work/token")
  if [ $((8#$mode_bits & 7)) -ne 0 ]; then
    echo "FAIL: others may use the token file (mode $mode_bits)"
    status=1
  fi
  python3 "$(dirname "$0")/bridge_smoke.py" card "$url" "$work/token" || status=1
  stop_sim
  python3 "$(dirname "$0")/bridge_smoke.py" gone "$url" "$work/token" || status=1

  # A 64-bit program runs apart from the wine command that started it (under
  # start.exe); its command line, and only its, begins with its own name and
  # holds this run's folder.
  bridge_pid=$(pgrep -f "^[^ ]*toblix-bridge\.exe .*Z:$work/token" | head -n1 || true)
  [ -n "$bridge_pid" ] || { cat "$log"; echo "FAIL: the process of toblix-bridge.exe was not found"; exit 1; }
  kill -INT "$bridge_pid"
  for _ in $(seq 300); do
    kill -0 "$wine_pid" 2>/dev/null || break
    sleep 0.1
  done
  code=0
  if kill -0 "$wine_pid" 2>/dev/null; then
    echo "FAIL: toblix-bridge.exe did not stop on Ctrl-C"
    status=1
  else
    wait "$wine_pid" || code=$?
    [ "$code" -eq 0 ] || { echo "FAIL: toblix-bridge.exe exited with $code after Ctrl-C"; status=1; }
    # Standard error in text mode: its lines end in CR LF.
    tr -d '\r' <"$log" | grep -qx 'toblix-bridge: stopped' || { echo "FAIL: no 'stopped' in its log"; status=1; }
  fi
  grep -q A1B2C3D4E5F6 "$log" && { echo "FAIL: the system key appears in the log"; status=1; }
  echo "-- toblix-bridge.exe log"
  cat "$log"
  rm -f "$link"
  exit "$status"
fi

if [ "$mode" = network ]; then
  status=0
  for listener in tcp rfc2217; do
    start_sim
    run "$windows_dir/toblix_host.exe" network "$session_port" || {
      status=1
      cat "$work/sim.log"
    }
    stop_sim
  done
  exit "$status"
fi
status=0
start_sim
run "$windows_dir/toblix_host.exe" session "$session_port" || status=1
if [ "$status" -ne 0 ]; then
  echo "-- simulator output"
  cat "$work/sim.log"
fi
rm -f "$link"
exit "$status"
