#!/usr/bin/env bash
# run_tools_test.sh TOBLIX TOBLIX_SIM: the pytest table of toblix and
# toblix-sim runs (tools_test.py), with Debian's python3.
set -u
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for module in pytest jsonschema; do
  if ! "$python" -c "import $module" 2>/dev/null; then
    echo "python3 has no $module (install python3-pytest python3-jsonschema): skipped"
    exit 77
  fi
done
here=$(cd "$(dirname "$0")" && pwd)
TOBLIX=$1 TOBLIX_SIM=$2 exec "$python" -m pytest -q -p no:cacheprovider --rootdir "$here" "$here/tools_test.py"
