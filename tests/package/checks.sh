# Sourced by the package tests: each check prints "ok: WHAT", or "FAILED: WHAT"
# with what the command printed, and counts in `failures`. `check_log` names
# the file a check's output goes to.
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
not() { ! "$@"; }
check() {
  local what=$1
  shift
  if "$@" >"$check_log" 2>&1; then
    echo "ok: $what"
  else
    fail "$what"
    sed 's/^/    /' "$check_log" >&2
  fi
}

# The simulator a test starts, stopped when the test ends.
sim_pid=
stop_simulator() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
