#!/bin/sh
# release.sh CC INCLUDE_DIR VERSION CHANGELOG WORK_DIR
# The header's release macros, as a host compiled against it reads them,
# against the version the build and the packages carry.
set -eu
cc=$1 include=$2 version=$3 changelog=$4 work=$5
mkdir -p "$work"
cat >"$work/release.c" <<'C'
#include <stdio.h>
#include <toblix.h>
int main(void) {
  printf("%d.%d.%d %s\n", TOBLIX_RELEASE_MAJOR, TOBLIX_RELEASE_MINOR, TOBLIX_RELEASE_PATCH, TOBLIX_RELEASE_TEXT);
  return 0;
}
C
"$cc" -std=c89 -Wall -Wextra -pedantic -Werror -I"$include" "$work/release.c" -o "$work/release"
shown=$("$work/release")
packaged=$(sed -n 's/^toblix (\([^)-]*\)-[^)]*).*/\1/p;q' "$changelog")
echo "header: $shown; build: $version; changelog: $packaged"
[ "$shown" = "$version $version" ] || { echo "the header's release is not the build's $version"; exit 1; }
[ "$packaged" = "$version" ] || { echo "the changelog's release $packaged is not the build's $version"; exit 1; }
