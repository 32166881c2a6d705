#!/usr/bin/env bash
# Several classes fetched at once give what one at a time gives: orvmirror mirrors the
# fixture classes (from a controller writing its answers like a common CIMOM) and a
# generated 1000-class schema with mirror_connections = 1 and = 4, and the staging trees,
# state files and diagnostic logs (time stamps aside) must be the same byte for byte, also
# when one class fails inside the window (a CIM error, HTTP 500, a dropped connection, a
# cut body), when a class provider's crash takes the requests in flight with it, and when
# an answer never begins. With 1 connection the controller never answers two requests at once, with 4
# never more than four. Runs inside `lab/sandbox --net --dev --ipmi 1`.
#
#   window_e2e.sh ORVMIRROR FIXTURES
set -uo pipefail
ORVMIRROR="$1"
export ORV_CIM_CLASSES="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/mirror_lab.sh"
source "$HERE/../support/testlib.sh"
SCEN="$ORV_SOURCE_DIR/lab/scenarios"
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log
INFLIGHT=/tmp/inflight.log
HANDSHAKES=/tmp/handshakes.log
RUNS=/tmp/runs
at_finish() { orvsim_stop; }

mirror_lab_up >/dev/null || die "lab set-up failed"
touch /tmp/NUVORVLOG

# mirror N NAME SCENARIO: a fresh mirror with mirror_connections = N against the
# controller of SCENARIO; the staging tree, the state file, the diagnostic log without
# time stamps, the most requests answered at once and the TLS handshakes the controller
# saw are kept in $RUNS/NAME.
mirror() {
  local n=$1 name=$2 rc
  rm -rf /tmp/opp /tmp/opp_work "$STATE" /var/lib/sfcb/registration /bootbank/cimstgc.tgz "$INFLIGHT" "$HANDSHAKES"
  sed -i '/^mirror_connections/d' /etc/cim/nuv/orv.conf
  echo "mirror_connections = $n" >>/etc/cim/nuv/orv.conf
  orvsim_start "$(scenario_add "$3" cim "inflight_log = $INFLIGHT" "handshake_log = $HANDSHAKES")" ||
    die "orvsim did not start"
  orvmirror_start "$ORVMIRROR" "$LOG"
  rc=$?
  orvsim_stop
  [[ $rc -eq 0 ]] || fail "$name: orvmirror ended with $rc"
  mkdir -p "$RUNS/$name"
  if ! cp -a /tmp/opp/stage "$RUNS/$name/stage" 2>/dev/null; then
    fail "$name: no staging tree"
    cut -c26- "$LOG" | head -40
    tail -5 /tmp/orvsim.out
  fi
  cp "$STATE" "$RUNS/$name/state"
  # The starting process's own last line comes before or after the worker's first ones.
  cut -c26- "$LOG" | grep -vx 'Get ORV schema: parent exit' >"$RUNS/$name/log"
  sort -n "$INFLIGHT" | tail -1 >"$RUNS/$name/inflight"
  cp "$HANDSHAKES" "$RUNS/$name/handshakes"
}

# at_once NAME LOW HIGH: the most requests the controller answered at once lies in LOW..HIGH.
at_once() {
  local got
  got=$(cat "$RUNS/$1/inflight")
  [[ -n "$got" && $got -ge $2 && $got -le $3 ]] || fail "$got requests at once, expected $2 to $3"
}

CASE="fixture classes, the CIMOM-like writer"
chunked=$(scenario_add "$SCEN/mirror-v1.conf" cim "writer = chunked")
mirror 1 fixtures-1 "$chunked"
mirror 4 fixtures-4 "$chunked"
same fixtures-1 fixtures-4
at_once fixtures-1 1 1
at_once fixtures-4 1 4
[[ $(grep -c '^\[' "$RUNS/fixtures-4/stage/regs/nuvopp.reg") -eq 33 ]] || fail "registration entries"
# The controller closes a connection after 10 requests: the 33 classes one at a time
# take four connections of their own (the class name enumeration's is closed before the
# first GetClass probes the controller), and each resumes the TLS session.
[[ $(grep -c resumed "$RUNS/fixtures-1/handshakes") -eq 4 ]] || fail "resumed sessions: $(sort "$RUNS/fixtures-1/handshakes" | uniq -c)"

CASE="a generated schema of 1000 classes"
python3 "$ORV_SOURCE_DIR/bench/mirror/gen_schema.py" "$ORV_CIM_CLASSES" /tmp/schema --classes 1000 ||
  die "no generated schema"
# The version query needs CIM_SoftwareIdentity itself.
cp "$ORV_CIM_CLASSES/cimv2/CIM_SoftwareIdentity.xml" /tmp/schema/cimv2/
{
  # Each answer takes a millisecond to make, so that four connections are seen at work
  # at the same time.
  printf '[orv]\n[ipmi]\n[slp]\ngenerations = 1\n[cim]\nclasses_dir = /tmp/schema\nanswer_delay_ms = 1\n'
  cat /tmp/schema/namespaces.conf
  printf '[cim.instance]\nnamespace = root/cimv2\nclass = CIM_SoftwareIdentity\nkeys = InstanceID\n'
  printf 'InstanceID = string:ORV\nVersionString = string:1.20.3\n'
} >/tmp/schema.conf
mirror 1 schema-1 /tmp/schema.conf
mirror 4 schema-4 /tmp/schema.conf
same schema-1 schema-4
at_once schema-1 1 1
at_once schema-4 2 4
[[ $(grep -c '^\[' "$RUNS/schema-4/stage/regs/nuvopp.reg") -eq 1001 ]] || fail "registration entries"

# CIM_Fan comes early in the walk: the classes after it are fetched while it fails.
for fault in cim-error http-error drop truncate; do
  CASE="CIM_Fan fails inside the window: $fault"
  faulty=$(scenario_add "$SCEN/mirror-v1.conf" cim "fault = $fault" "fault_class = CIM_Fan")
  mirror 1 "$fault-1" "$faulty"
  mirror 4 "$fault-4" "$faulty"
  same "$fault-1" "$fault-4"
  # A CIM error inside an answer leaves the class's comment line and entry; the other
  # faults leave the class out.
  entries=32
  [[ $fault == cim-error ]] && entries=33
  [[ $(grep -c '^\[' "$RUNS/$fault-4/stage/regs/nuvopp.reg") -eq $entries ]] || fail "registration entries"
done

# getclass_requests NAME: the GetClass requests the controller saw in run NAME.
getclass_requests() { grep -c ' GetClass ' "$RUNS/$1/requests"; }

CASE="a class provider that crashes takes the requests in flight with it"
# CIM_Fan's request crashes the controller's class provider: it is answered at once with a
# CIM error, and every request in flight at that moment hangs for 2 s and then gets the
# same error. Each answer takes 20 ms to make, so that the requests fetched beside
# CIM_Fan are still in flight when it is asked. One at a time loses nothing but CIM_Fan.
crash=$(scenario_add "$SCEN/mirror-v1.conf" cim "fault = stall_inflight" "fault_class = CIM_Fan" \
  "stall_ms = 2000" "answer_delay_ms = 20")
for n in 1 4; do
  rm -f /tmp/cim-requests.log
  mirror $n "crash-$n" "$crash"
  cp /tmp/cim-requests.log "$RUNS/crash-$n/requests"
done
same crash-1 crash-4
[[ $(grep -c '^\[' "$RUNS/crash-4/stage/regs/nuvopp.reg") -eq 33 ]] || fail "registration entries"
[[ $(getclass_requests crash-1) -eq 33 ]] || fail "one at a time: $(getclass_requests crash-1) GetClass requests"
# CIM_Fan and at least one class caught in flight were asked again.
[[ $(getclass_requests crash-4) -ge 35 ]] || fail "4 connections: $(getclass_requests crash-4) GetClass requests"

CASE="a class provider that crashes, and a CIMOM that takes a while to recover"
# As above, but a request arriving within 5 s of a crash hangs too, for 11 s (longer than
# a try that fails on its own takes), and then fails: classes asked again during that time
# are asked again after growing pauses until they are answered. (Asking CIM_Fan again
# crashes the provider again.) Nothing more is lost than one at a time loses.
recover=$(scenario_add "$SCEN/mirror-v1.conf" cim "fault = stall_inflight" "fault_class = CIM_Fan" \
  "stall_ms = 11000" "stall_after_ms = 5000" "answer_delay_ms = 20")
mirror 4 recover-4 "$recover"
same crash-1 recover-4

CASE="a controller that never begins its answer"
# CIM_Fan's answer never starts; the connection would be held for a minute. With answers
# allowed 2 s to begin, the class fails after that and the worker ends.
echo "mirror_answer_seconds = 2" >>/etc/cim/nuv/orv.conf
silent=$(scenario_add "$SCEN/mirror-v1.conf" cim "fault = silent" "fault_class = CIM_Fan" "stall_ms = 60000")
for n in 1 4; do
  began=$SECONDS
  mirror $n "silent-$n" "$silent"
  (( SECONDS - began < 30 )) || fail "$n connections: the mirror took $((SECONDS - began)) s"
done
sed -i '/^mirror_answer_seconds/d' /etc/cim/nuv/orv.conf
same silent-1 silent-4
[[ $(grep -c '^\[' "$RUNS/silent-4/stage/regs/nuvopp.reg") -eq 32 ]] || fail "registration entries"
grep -q 'CIM_Fan' "$RUNS/silent-4/stage/regs/nuvopp.reg" && fail "CIM_Fan was staged"

finish "several connections mirror what one does"
