#!/usr/bin/env bash
# orvmirror's state machine without any controller, inside lab/sandbox: every row of the
# state table, the reading rules and the failure exits, checked on the exact bytes of the
# state file, the exit status and the diagnostic log.
set -uo pipefail
ORVMIRROR="$1"
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log

source "$(dirname "$0")/../support/testlib.sh"

# state_file STATE VERSION NODES TIMES -> the exact four lines
source "$(dirname "$0")/orvmirror_checks.sh"

reset() {
  rm -rf /etc/cim/nuv /tmp/opp "$LOG"
  mkdir -p /etc/cim/nuv
  touch /tmp/NUVORVLOG
}

# run_start EXPECTED_STATUS: one start of orvmirror
run_start() {
  "$ORVMIRROR"
  local rc=$?
  [[ $rc -eq $1 ]] || fail "exit status $rc, expected $1"
}

expect_log() {
  grep -qF -- "$1" "$LOG" || { fail "log lacks '$1'"; cat "$LOG"; }
}

expect_log_lines() {
  # The log lines (without their 24-character stamp and blank) of one process, in order.
  local got
  if [[ "$2" == -v ]]; then got=$(cut -c26- "$LOG" | grep "^Get ORV schema" | grep -v child); else got=$(cut -c26- "$LOG" | grep -- "$2"); fi
  [[ "$got" == "$1" ]] || { fail "log lines"; echo "--- got"; echo "$got"; echo "--- want"; echo "$1"; }
}

CASE="no state file, no controller"
reset
rm -f "$STATE"
run_start 0
wait_worker
expect_file check "" "" 0
# Parent and worker run side by side: each one's lines are in order.
expect_log_lines "Get ORV schema: enter
Get ORV schema: parent exit" -v
expect_log_lines "Get ORV schema: child process enter.
Get ORV schema:  child process exit get orv version failed." "child"
head -c 25 "$LOG" | grep -Eq '^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4} $' || fail "stamp"

CASE="check starts a worker and keeps version and nodes"
reset
state_file check 1.2.3 2 05 > "$STATE"
run_start 0
wait_worker
expect_file check 1.2.3 2 0
expect_log "Get ORV schema: status is check "

CASE="processing 12 counts to 13"
reset
state_file processing v1 1 12 > "$STATE"
mkdir -p /tmp/opp/stage
run_start 0
expect_file processing v1 1 13
expect_log "Get ORV schema: process_time 12 13"
[[ -d /tmp/opp/stage ]] || fail "/tmp/opp removed"
grep -q 'child process' "$LOG" && fail "a worker was started"

CASE="processing 13 resets on the 14th start"
reset
state_file processing v1 1 13 > "$STATE"
mkdir -p /tmp/opp/stage
run_start 0
expect_file check v1 1 00
expect_log "Get ORV schema: process_time 13 0"
[[ -e /tmp/opp ]] && fail "/tmp/opp still there"

for times in missing abc; do
  CASE="processing with counter $times"
  reset
  if [[ $times == missing ]]; then
    printf 'SCHEMA_STATE = "processing"\n' > "$STATE"
  else
    state_file processing "" "" "$times" > "$STATE"
  fi
  run_start 0
  expect_file processing "" "" 01
done

CASE="ready is acknowledged"
reset
state_file ready "V 2.0" 3 0 > "$STATE"
run_start 1
expect_file check "V 2.0" 3 0
expect_log "Get ORV schema: exit, change schema status to ready successfully."
expect_log "Get ORV schema: parent exit"

CASE="lines without blanks, empty values, later lines, other keys, long lines"
reset
{
  printf 'SCHEMA_STATE="ready"\n'
  printf 'FW_VERSION = "first"\n'
  printf 'FW_VERSION = ""\n'
  printf 'ORV_NODE_NUM\t=\t"2"\n'
  printf 'ORV_NODE_NUM = "3"\n'
  printf 'schema_state = "processing"\n'
  printf 'OTHER = "x"\n'
  printf 'PROCESSING_TIMES = "7'
  printf 'x%.0s' $(seq 1 150)
  printf '"\n'
} > "$STATE"
run_start 1
# The 150-character value is cut to the 99-character piece it starts in.
long="7$(printf 'x%.0s' $(seq 1 78))"
expect_file check first 3 "$long"

CASE="unwritable state directory"
reset
rm -rf /etc/cim/nuv
touch /etc/cim/nuv   # a file where the directory should be
run_start 255
expect_log "Get ORV schema: exit, change schema status to processing failed."
rm -f /etc/cim/nuv

# A start that acknowledges or counts but cannot write keeps the file as it was.
for row in "ready|0|Get ORV schema: exit, change schema status to ready failed." \
           "processing|04|Get ORV schema: exit, change schema status failed."; do
  IFS='|' read -r state times message <<< "$row"
  CASE="$state with a read-only state directory"
  reset
  state_file "$state" v 1 "$times" > "$STATE"
  mount --bind /etc/cim/nuv /etc/cim/nuv && mount -o remount,bind,ro /etc/cim/nuv
  run_start 255
  expect_log "$message"
  expect_log "Get ORV schema: parent exit"
  umount /etc/cim/nuv
  expect_file "$state" v 1 "$times"
done

finish "all orvmirror state cases passed"
