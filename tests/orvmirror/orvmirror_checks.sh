# Sourced by orvmirror's whole-program scripts (after testlib.sh): the state file's text
# and the wait for a forked worker. STATE is the state file, LOG the diagnostic log
# (/tmp/NUVORVLog.log).

# state_file STATE VERSION NODES TIMES: the four lines of the state file
state_file() { printf 'SCHEMA_STATE = "%s"\nFW_VERSION = "%s"\nORV_NODE_NUM = "%s"\nPROCESSING_TIMES = "%s"\n' "$@"; }

# expect_file STATE VERSION NODES TIMES: a check that $STATE holds exactly those lines.
expect_file() {
  local want got
  want=$(state_file "$@"; echo x)
  got=$(cat "$STATE" 2>/dev/null; echo x)
  [[ "$got" == "$want" ]] || { fail "state file"; echo "--- got"; cat "$STATE"; echo "--- want"; state_file "$@"; }
}

# wait_worker: until the forked worker has written its last log line; a check that fails
# (and returns 1) when it does not within 30 s.
wait_worker() {
  for _ in $(seq 1 600); do
    grep -q 'child process.*exit' "$LOG" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the worker did not finish"
  return 1
}
