# with_simulator.sh, sourced: start_simulator SIM WORK starts SIM on a pty
# linked from WORK/encoder and maps port 1 to it (ports 2 to 16 unmapped, so
# that no scan reaches a real device); stop_simulator ends it.
start_simulator() {
  "$1" --port 1 --link "$2/encoder" >"$2/sim.log" 2>&1 &
  simulator=$!
  trap stop_simulator EXIT
  tries=0
  until [ -e "$2/encoder" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { cat "$2/sim.log"; echo "the simulator did not start"; exit 1; }
    sleep 0.1
  done
  export TOBLIX_COM1="$2/encoder"
  n=2
  while [ $n -le 16 ]; do export "TOBLIX_COM$n="; n=$((n + 1)); done
}

stop_simulator() {
  [ -n "${simulator:-}" ] && kill "$simulator" 2>/dev/null && wait "$simulator" 2>/dev/null
  simulator=
}

# run_example APP: the overview's session against the simulator, and what it printed.
run_example() {
  output=$("$@") || { echo "$output"; echo "the example failed: $*"; exit 1; }
  echo "$output"
  case $output in
    *"on COM1: result 0, card 1001, level 3, Code16 1a2b, date 25-06-14"*) ;;
    *) echo "the example did not read back the card it issued"; exit 1 ;;
  esac
}
