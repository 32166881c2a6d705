#!/usr/bin/env bash
# orvmirror on a multi-node complex of the virtual controller, inside
# lab/sandbox --net --dev --ipmi 2, with the lab IPMI driver preloaded into orvmirror:
# the worker asks the partition's primary node for the account, and a multi-node set-up
# failure ends with exit status 255 and no change of state.
set -uo pipefail
ORVMIRROR="$1"
ORVSIM="$2"
PRELOAD="$3"
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log
IPMI_LOG=/tmp/ipmi-requests.log
SCENARIO=/tmp/ipmi-2node.conf
sim=

source "$(dirname "$0")/../support/testlib.sh"
cleanup() { [[ -n "$sim" ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; }
trap cleanup EXIT

source "$(dirname "$0")/orvmirror_checks.sh"

reset() {
  rm -rf /etc/cim/nuv /tmp/opp "$LOG" "$IPMI_LOG"
  mkdir -p /etc/cim/nuv
  install -m 0600 "$ORV_SOURCE_DIR/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
  touch /tmp/NUVORVLOG
}

start_sim() {
  sed "/^\[ipmi\]\$/a request_log = $IPMI_LOG" "$ORV_SOURCE_DIR/lab/scenarios/ipmi-2node.conf" > "$SCENARIO"
  rm -f /tmp/sim.ready
  "$ORVSIM" "$SCENARIO" --ready-file /tmp/sim.ready &
  sim=$!
  for _ in $(seq 1 400); do [[ -e /tmp/sim.ready ]] && return 0; sleep 0.025; done
  echo "FAIL: orvsim did not start"; exit 1
}

run_orvmirror() {
  LD_PRELOAD="$PRELOAD" "$ORVMIRROR"
  local rc=$?
  [[ $rc -eq $1 ]] || fail "exit status $rc, expected $1"
}


start_sim

CASE="two-node partition"
reset
rm -f /dev/*ipmi-pad*
run_orvmirror 0
wait_worker
grep -q '^dev=0 netfn=0x30 cmd=0x50 ' "$IPMI_LOG" || fail "no descriptor read on /dev/ipmi0"
grep -q '^dev=1 netfn=0x30 cmd=0x72 ' "$IPMI_LOG" || fail "/dev/ipmi1 was not asked for its node"
others=$(grep 'cmd=0x64' "$IPMI_LOG" | grep -v '^dev=1 ')
[[ -z "$others" ]] || fail "account asked elsewhere than on the primary's device: $others"
grep -q '^dev=1 netfn=0x3a cmd=0x64 ' "$IPMI_LOG" || fail "the primary's device was not asked for the account"
grep -q 'orv_cimom_connect : client  ' "$LOG" || fail "no controller login in the log"
grep 'orv_cimom_connect : client  ' "$LOG" | grep -qv ',primacc1$' && fail "a login without the primary's user name"
grep -q 'primacc1' "$LOG" || fail "the log does not name the primary's user"

CASE="multi-node set-up failure"
reset
state_file ready v1.2 2 00 > "$STATE"
before=$(cat "$STATE"; echo x)
pad=$(printf 'x%.0s' $(seq 1 240))
for n in a b c d; do : > "/dev/ipmi-pad-$n-$pad"; done
run_orvmirror 255
after=$(cat "$STATE"; echo x)
[[ "$after" == "$before" ]] || fail "the state file changed"
got=$(cut -c26- "$LOG")
want="Get ORV schema: enter
Get ORV schema: exit, setup_multinode failed
Get ORV schema: parent exit"
[[ "$got" == "$want" ]] || { fail "log lines"; echo "--- got"; echo "$got"; echo "--- want"; echo "$want"; }
grep -q 'cmd=0x64' "$IPMI_LOG" && fail "an account was asked for"
rm -f /dev/*ipmi-pad*

finish "all orvmirror multi-node cases passed"
