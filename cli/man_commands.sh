#!/bin/sh
# man_commands.sh TOOL > FILE
# Writes a help2man include file whose COMMANDS section holds the --help of
# every command of TOOL, found by walking the "Subcommands:" lists of its
# help, so that the man page follows the commands as they change.
set -eu
tool=$1

# The names of the commands listed in a help text, first names only (aliases
# follow a comma).
commands() {
  awk '/^Subcommands:/ { listing = 1; next }
       listing && /^[^ ]/ { listing = 0 }
       listing && /^  [a-z]/ { name = $1; sub(/,$/, "", name); print name }'
}

# roff reads a line that starts with "." or "'" as a request, and "\" as an escape.
as_roff() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

walk() {  # walk WORDS...: this command's help, then each of its commands'
  help=$("$tool" "$@" --help)
  printf '.SS "%s"\n.nf\n' "$(basename "$tool") $*"
  printf '%s\n' "$help" | as_roff
  printf '.fi\n'
  for command in $(printf '%s\n' "$help" | commands); do
    [ "$command" = help ] && continue  # "help" only repeats the others
    walk "$@" "$command"
  done
}

echo "[COMMANDS]"
for command in $("$tool" --help | commands); do
  [ "$command" = help ] && continue
  walk "$command"
done
