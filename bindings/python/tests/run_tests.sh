#!/usr/bin/env bash
# run_tests.sh BUILD_DIR LIBRARY SIMULATOR: installs the package as a user
# does (a venv with the system's packages, pip offline) into BUILD_DIR and
# runs the tests against that installation.
set -euo pipefail
build=$1 library=$2 simulator=$3
here=$(cd "$(dirname "$0")" && pwd)
# Debian's python3, where python3-venv, python3-pytest and python3-setuptools install.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for module in venv pytest setuptools wheel pip mypy; do
  if ! "$python" -c "import $module" 2>/dev/null; then
    echo "python3 has no $module (install python3-venv python3-pytest python3-setuptools python3-wheel python3-pip python3-mypy): skipped"
    exit 77
  fi
done
# py.typed promises annotations that hold: checked strictly, as a user's mypy would.
"$python" -m mypy --strict --python-version 3.9 --cache-dir "$build/mypy-cache" "$here/../toblix"
mkdir -p "$build"
venv=$build/python-venv
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
# A copy of the package folder: pip's build writes into the folder it builds.
rm -rf "$build/python-src" && cp -r "$here/.." "$build/python-src" && rm -rf "$build/python-src/tests"
"$venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$build/python-src"
cd "$build"  # not the source folder: the installed package is the one imported
TOBLIX_LIBRARY=$library TOBLIX_SIM=$simulator exec "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  --rootdir "$here" "$here"
