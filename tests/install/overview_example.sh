#!/bin/sh
# overview_example.sh HEADER > app.c
# The example at the top of the header, as a host program: the @code block of
# the file's overview with the comment's " * " taken off.
set -eu
awk '/^ \* @code$/ { inside = 1; next } /^ \* @endcode$/ { exit } inside { sub(/^ \* ?/, ""); print }' "$1"
