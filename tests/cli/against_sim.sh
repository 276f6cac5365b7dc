#!/usr/bin/env bash
# against_sim.sh TOBLIX TOBLIX_SIM: a technician's session, one toblix
# command after the other, against toblix-sim on a pseudo-terminal.
set -u
toblix=$1 sim=$2
work=$(mktemp -d)
sim_pid=
finish() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# start_sim ARGS...: toblix-sim on port 3 with these options, once it serves,
# reached through a link in the work folder: the link goes before the pty
# closes, so a pty number reused by another test's simulator is never reached.
start_sim() {
  "$sim" --port 3 --link "$work/encoder" "$@" >"$work/sim.out" &
  sim_pid=$!
  # The simulator prints its TOBLIX_COM3 line once it serves.
  for _ in $(seq 1 200); do
    grep -q '^TOBLIX_COM3=' "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "toblix-sim exited" >&2; exit 1; }
    sleep 0.05
  done
  line=$(grep '^TOBLIX_COM3=' "$work/sim.out") || { echo "toblix-sim printed no TOBLIX_COM3 line" >&2; exit 1; }
  [ "$line" = "TOBLIX_COM3=$work/encoder" ] || { echo "toblix-sim did not map its link: $line" >&2; exit 1; }
  export "${line?}"
}
# stop_sim: interrupted, the simulator writes its --save dump and ends.
stop_sim() {
  kill "$sim_pid" && wait "$sim_pid"
  sim_pid=
}

# Every other port the library could probe is unmapped: no real device is touched.
for n in $(seq 1 16); do export "TOBLIX_COM$n="; done
start_sim

failures=0
check() {  # check STATUS PATTERN ARGS...: one toblix command
  local status=$1 pattern=$2
  shift 2
  local output got
  output=$("$toblix" "$@" 2>&1)
  got=$?
  if [ "$got" -ne "$status" ] || ! grep -Eq -- "$pattern" <<<"$output"; then
    echo "FAILED: toblix $* (exit $got, expected $status and /$pattern/):" >&2
    printf '%s\n' "$output" >&2
    failures=$((failures + 1))
  else
    echo "ok: toblix $*"
  fi
}

key=A1B2C3D4E5F6
check 0 'port +3' link --port 1 --bound 4
check 0 'encoder version +57EN1\.01' version --port 3
check 0 'result: 0: success' format --port 3 --sector 1 --system-key $key
check 1 'result: 103: the sector already opens with the system key' format --port 3 --sector 1 --system-key $key
check 0 'result: 0: success' issue guest --port 3 --key $key --room 1-2-003/05 --date 2025-06-14 --time 14:30 \
  --card-number 1001 --code16 12
check 0 '^Guest card: opens room 1-2-003/05 until 2025-06-14 14:30:00$' read --port 3 --key $key
check 0 '"kind":"guest","first_block":4,"card_number":1001,"level":0,"code16":"12","code24":"0","valid_until":"2025-06-14T14:30:00"' \
  --json read --port 3 --key $key
check 1 'result: 4: encoder status 4' block read --port 3 --block 4
check 0 '5 +s1 +00 00 67 00 05 00' block read --port 3 --block 5 --key $key
check 0 'result: 0: success' block write --port 3 --block 6 --key $key --data 00112233445566778899aabbccddeeff
check 0 '6 +s1 +00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF' block read --port 3 --block 6 --key $key
check 0 '64 of 64 blocks read' dump --port 3 --key $key --key FFFFFFFFFFFF --out "$work/card.mfd"
check 0 '64 of 64 blocks read' dump --port 3 --key $key --key FFFFFFFFFFFF --out "$work/card.eml"
size=$(stat -c %s "$work/card.mfd")
lines=$(wc -l <"$work/card.eml")
if [ "$size" -ne 1024 ] || [ "$lines" -ne 64 ]; then
  echo "FAILED: the dumps hold $size bytes and $lines lines, expected 1024 and 64" >&2
  failures=$((failures + 1))
fi
# Sector 1's trailer in the dump carries the key that opened it.
if ! grep -qi "^a1b2c3d4e5f6ff078069ffffffffffff$" <(sed -n 8p "$work/card.eml"); then
  echo "FAILED: block 7 of the .eml dump: $(sed -n 8p "$work/card.eml")" >&2
  failures=$((failures + 1))
fi
check 0 'result: 0: success' issue datareg --port 3 --block 8 --card-number 3003
check 0 'events counted +0' records --port 3 --block 8
# Every card kind, each in blocks of its own with the transport key, read back
# by its card number (the delete card's value stands there).
cards=(
  "clear 12 4001 --type-byte 1"
  "checkout 16 4002 --level 13"
  "stop 20 4003 --value 7"
  "blacklist 24 4004 --value 1001 --flag"
  "cipher 28 4005 --level 3 --room 1-2-003"
  "delete 32 4006"
  "clock 40 4007 --date 2025-06-14 --time 09:30"
  "guest 44 4008 --range 1-2-001..1-2-020 --level 3 --date 2025-06-14"
)
for card in "${cards[@]}"; do
  read -r kind block number options <<<"$card"
  # shellcheck disable=SC2086
  check 0 'result: 0: success' issue "$kind" --port 3 --block "$block" --card-number "$number" $options
  check 0 "^ +card number +$number\$" read --port 3 --block "$block"
  check 0 "\"kind\":\"$kind\"" --json read --port 3 --block "$block"
done
check 0 'result: 0: success' issue install --port 3 --key $key --values 1,2,3 --date 2025-06-14 --time 12:30:45
check 0 '60 +s15 +AA 43 00 00 00 00 01 00 00 02 00 00 03 00 00 00' block read --port 3 --block 60
# The simulator's own options: a 4K card with a given serial number, a lock
# that logs onto the data-register card, and the card saved and loaded again.
stop_sim
start_sim --card 4k --uid 11223344 --lock-events 2 --lock-header 8 --save "$work/4k.mfd"
check 0 '0 +s0 +11 22 33 44 44 18' block read --port 3 --block 0
check 0 'result: 0: success' issue datareg --port 3 --block 8 --card-number 3003
check 0 'events counted +2' records --port 3 --block 8
stop_sim
if [ "$(stat -c %s "$work/4k.mfd")" -ne 4096 ] || [ "$(od -An -tx1 -N4 "$work/4k.mfd" | tr -d ' ')" != 11223344 ]; then
  echo "FAILED: the saved dump is not the 4K card 11223344" >&2
  failures=$((failures + 1))
fi
start_sim --dump "$work/4k.mfd"
check 0 'events counted +2' records --port 3 --block 8
check 0 '200 +s36 +00 00' block read --port 3 --block 200
exit $((failures > 0))
