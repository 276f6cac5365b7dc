# Sourced by the Windows test scripts: a missing tool skips the test with its
# reason (exit 77), except under CI, which installs everything.
skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: $* (CI installs everything, so nothing may be skipped there)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
