#!/usr/bin/env bash
# expect.sh STATUS PATTERN COMMAND [ARGS...]: runs the command and passes when
# it exits with STATUS and its output (stdout and stderr) matches the
# extended regular expression PATTERN.
set -u
status=$1 pattern=$2
shift 2
output=$("$@" 2>&1)
got=$?
printf '%s\n' "$output"
if [ "$got" -ne "$status" ]; then
  echo "expect.sh: exit status $got, expected $status" >&2
  exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$output"; then
  echo "expect.sh: output does not match: $pattern" >&2
  exit 1
fi
