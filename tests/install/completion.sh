#!/usr/bin/env bash
# completion.sh TOOL COMPLETION_FILE
# What Tab offers after each line typed, against the tool as built: the
# completion reads the commands and options from the tool's own --help.
set -uo pipefail
tool=$1
# shellcheck disable=SC1090
source "$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/card.mfd"

failed=0
expect() {  # expect "WORDS TYPED" "OFFERED..."
  local typed offered
  read -ra typed <<<"$1"
  COMP_WORDS=("$tool" "${typed[@]}")
  [[ $1 == *" " ]] && COMP_WORDS+=("")  # a space typed last: a new word begins
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _toblix
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [[ $offered != "$2" ]]; then
    echo "toblix $1<Tab>: offered '$offered', expected '$2'"
    failed=1
  fi
}

expect "iss" "issue"
expect "re" "read record records restore"
expect "issue " "blacklist checkout cipher clear clock datareg delete guest install stop"
expect "issue guest --ro" "--room"
expect "issue guest --opt" "--option0 --option1"
expect "util x" "xor xorcheck xordatacheck xorss"
expect "--ver" "--version"
expect "block w" "write"
expect "raw r" "read"
expect "link --bound " ""
expect "dump --out $work/ca" "$work/card.mfd"
expect "no-such-command --p" ""
expect "--json " "block demo dump format help issue link ports raw read record records restore util version"
expect "dump --partial --p" "--partial --port"
expect "help " "block demo dump format help issue link ports raw read record records restore util version"
expect "help issue g" "guest"
expect "help util x" "xor xorcheck xordatacheck xorss"
exit $failed
