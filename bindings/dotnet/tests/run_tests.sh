#!/usr/bin/env bash
# run_tests.sh BUILD_DIR LIBRARY SIMULATOR: builds Toblix.Net.dll and the test
# program with Mono's mcs into BUILD_DIR and runs it with mono against toblix-sim.
set -euo pipefail
build=$1 library=$2 simulator=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in mcs mono; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (mono-mcs, mono-runtime): skipped"; exit 77; }
done
mkdir -p "$build"
# -doc: the XML documentation beside the DLL; with -warnaserror every public name must have one.
mcs -target:library -langversion:7 -warnaserror -doc:"$build/Toblix.Net.xml" -out:"$build/Toblix.Net.dll" "$here"/../Toblix/*.cs
cp "$here/../Toblix/Toblix.Net.dll.config" "$build/"
mcs -langversion:7 -warnaserror -r:"$build/Toblix.Net.dll" -out:"$build/Tests.exe" "$here/Tests.cs"
# The dllmap names libtoblix.so.1; the loader finds it in the library's folder.
LD_LIBRARY_PATH=$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  exec mono "$build/Tests.exe" "$simulator" "$here/../../../include/toblix.h" "$here/../../../share"
