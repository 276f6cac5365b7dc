#!/bin/sh
# undocumented_fails.sh DOXYFILE HEADER WORK_DIR
# The manual's configuration must reject an undocumented parameter: the
# header with one @param line taken out fails, the header as it is passes.
set -eu
doxyfile=$1 header=$2 work=$3
command -v doxygen >/dev/null || { echo "doxygen is not installed: skipped"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
sed '/@param ignored24 /d' "$header" > "$work/toblix.h"
if cmp -s "$header" "$work/toblix.h"; then echo "no @param line of KeyCard's argument 24 to take out"; exit 1; fi
run() {  # run HEADER: doxygen on that header alone, output in the work directory
  { cat "$doxyfile"; echo "INPUT = $1"; echo "OUTPUT_DIRECTORY = $work/out"; echo "USE_MDFILE_AS_MAINPAGE ="; } |
    doxygen - >"$work/log" 2>&1
}
run "$header" || { cat "$work/log"; echo "the header as it is was rejected"; exit 1; }
if run "$work/toblix.h"; then echo "an undocumented parameter passed"; exit 1; fi
grep -q "ignored24" "$work/log" || { cat "$work/log"; echo "the failure does not name the parameter"; exit 1; }
