# Sourced by orvmirror's whole-program scripts (after testlib.sh): the state file's text
# and the wait for a forked worker. LOG is the diagnostic log (/tmp/NUVORVLog.log).

# state_file STATE VERSION NODES TIMES: the four lines of the state file
state_file() { printf 'SCHEMA_STATE = "%s"\nFW_VERSION = "%s"\nORV_NODE_NUM = "%s"\nPROCESSING_TIMES = "%s"\n' "$@"; }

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
