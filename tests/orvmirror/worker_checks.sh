#!/usr/bin/env bash
# The worker's decision between nothing to do, re-staging and a full mirror run, against
# the lab controller inside `lab/sandbox --net --dev --ipmi 1`: the version comparison
# ignores letter case, the node count comparison is exact, and a missing broker
# registration or a failed re-staging leads to a full run.
#
#   worker_checks.sh ORVMIRROR FIXTURES
set -uo pipefail
ORVMIRROR="$1"
export ORV_CIM_CLASSES="$2"
. "$ORV_SOURCE_DIR/tests/orvmirror/mirror_lab.sh"
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log
REQ=/tmp/cim-requests.log
MARKER=/var/lib/sfcb/registration/vmw_orvpassthru-providerRegister
VERSION=V1.20.3-RC
CASE=setup

source "$(dirname "$0")/../support/testlib.sh"
trap orvsim_stop EXIT

source "$(dirname "$0")/orvmirror_checks.sh"


expect_log() { grep -qF -- "$1" "$LOG" || { fail "log lacks '$1'"; cut -c26- "$LOG"; }; }

getclass_count() { grep -c " GetClass " "$REQ" 2>/dev/null || true; }

# start_worker STATE-FILE-VALUES...: writes the state file, starts orvmirror once and waits
# for the worker it forks.
start_worker() {
  rm -rf /tmp/opp /tmp/opp_work /bootbank/cimstgc.tgz "$LOG" "$REQ"
  state_file "$@" > "$STATE"
  LD_PRELOAD="$LAB_PRELOAD" "$ORVMIRROR"
  local rc=$?
  [[ $rc -eq 0 ]] || fail "exit status $rc"
  wait_worker
}

mirror_lab_up || { echo "lab set-up failed"; exit 1; }
touch /tmp/NUVORVLOG
orvsim_start "$(scenario_with "$ORV_SOURCE_DIR/lab/scenarios/mirror-v1.conf" "VersionString=string:$VERSION")" || exit 1
mkdir -p "$(dirname "$MARKER")"

CASE="versions that differ only in case are equal"
touch "$MARKER"
start_worker check v1.20.3-rc 1 0
expect_file check v1.20.3-rc 1 0
expect_log "Get ORV schema:  child process, The remote orv version is $VERSION, local is v1.20.3-rc"
expect_log "Get ORV schema:  child process register file already file exist, exit"
[[ "$(getclass_count)" -eq 0 ]] || fail "classes fetched"

CASE="node counts 1 and 01 differ: re-staging first, a full run when it fails"
start_worker check "$VERSION" 01 0
expect_file ready "$VERSION" 1 0
expect_log "Get ORV schema:  child process, The remote node is 1, local is 01"
expect_log "porpulate_orv_reposity: enter,  node_num 1, schema_path is (null)"
expect_log "Get ORV schema:  child process porpulate_orv_reposity successfully , exit"
[[ "$(getclass_count)" -eq 33 ]] || fail "$(getclass_count) GetClass requests"

CASE="same version and node count without the broker's registration: a full run"
rm -f "$MARKER"
start_worker check "$VERSION" 1 0
expect_file ready "$VERSION" 1 0
[[ "$(getclass_count)" -eq 33 ]] || fail "$(getclass_count) GetClass requests"
[[ -f /tmp/opp/stage/regs/nuvopp.reg ]] || fail "nothing staged"

CASE="while the worker runs the state is processing, and a further start only counts"
# The controller holds every enumeration for most of a second before it drops it, so the worker
# is still asking for the version while the next start runs, and ends without one.
orvsim_start "$(scenario_add "$ORV_SOURCE_DIR/lab/scenarios/mirror-v1.conf" cim \
  "fault = stall" "fault_method = EnumerateInstances" "stall_ms = 800")" || exit 1
rm -rf /tmp/opp "$LOG"
state_file check "$VERSION" 1 0 > "$STATE"
LD_PRELOAD="$LAB_PRELOAD" "$ORVMIRROR" || fail "first start: exit status $?"
expect_file processing "$VERSION" 1 0
LD_PRELOAD="$LAB_PRELOAD" "$ORVMIRROR" || fail "second start: exit status $?"
grep -q 'child process.*exit' "$LOG" && fail "the worker ended before the second start"
expect_file processing "$VERSION" 1 01
expect_log "Get ORV schema: process_time 0 1"
for _ in $(seq 1 600); do
  grep -q 'child process.*exit' "$LOG" 2>/dev/null && break
  sleep 0.05
done
# The worker's outcome stands; the count written meanwhile is kept with it.
expect_file check "$VERSION" 1 01
expect_log "Get ORV schema:  child process exit get orv version failed."

finish "all worker cases passed"
