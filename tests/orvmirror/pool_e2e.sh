#!/usr/bin/env bash
# The walk's connections against a CIMOM that serves few connections at once, and the
# classes a crashing class provider takes with it. orvmirror mirrors a generated schema of
# 300 classes in 4 namespaces from a controller of 2 HTTP processes whose idle
# connections keep their process for 8 s, with mirror_connections = 1 and the default
# window: both leave the files and the log of one class at a time, and neither waits a
# keep-alive at a namespace (or for a connection the CIMOM does not take); the same
# against a single process with a 20 s keep-alive. Then a class
# provider that is down for 2 s in the middle of the walk, failing every GetClass with a
# provider's CIM error or a dropped connection: every class is staged in the end, or
# named in the log as left out. Runs inside `lab/sandbox --net --dev --ipmi 1`.
#
#   pool_e2e.sh ORVMIRROR FIXTURES
set -uo pipefail
ORVMIRROR="$1"
export ORV_CIM_CLASSES="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/mirror_lab.sh"
source "$HERE/../support/testlib.sh"
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log
RUNS=/tmp/runs
CLASSES=300
at_finish() { orvsim_stop; }

mirror_lab_up >/dev/null || die "lab set-up failed"
touch /tmp/NUVORVLOG

python3 "$ORV_SOURCE_DIR/bench/mirror/gen_schema.py" "$ORV_CIM_CLASSES" /tmp/schema --classes $CLASSES \
  >/dev/null || die "no generated schema"
cp "$ORV_CIM_CLASSES/cimv2/CIM_SoftwareIdentity.xml" /tmp/schema/cimv2/
# schema KEY=VALUE...: a scenario serving the generated schema with these [cim] keys.
schema() {
  local out
  out=$(mktemp /tmp/scenario.XXXXXX)
  {
    printf '[orv]\n[ipmi]\n[slp]\ngenerations = 1\n[cim]\nclasses_dir = /tmp/schema\n'
    printf '%s\n' "$@"
    cat /tmp/schema/namespaces.conf
    printf '[cim.instance]\nnamespace = root/cimv2\nclass = CIM_SoftwareIdentity\nkeys = InstanceID\n'
    printf 'InstanceID = string:ORV\nVersionString = string:1.20.3\n'
  } >"$out"
  echo "$out"
}

# mirror N NAME SCENARIO: a fresh mirror with mirror_connections = N (none: the default);
# the staging tree, the state file, the log without time stamps and the seconds the worker
# took are kept in $RUNS/NAME.
mirror() {
  local n=$1 name=$2 began rc
  rm -rf /tmp/opp /tmp/opp_work "$STATE" /var/lib/sfcb/registration /bootbank/cimstgc.tgz
  sed -i '/^mirror_connections/d' /etc/cim/nuv/orv.conf
  [[ -n $n ]] && echo "mirror_connections = $n" >>/etc/cim/nuv/orv.conf
  orvsim_start "$3" || die "orvsim did not start"
  began=$SECONDS
  orvmirror_start "$ORVMIRROR" "$LOG"
  rc=$?
  mkdir -p "$RUNS/$name"
  echo $((SECONDS - began)) >"$RUNS/$name/seconds"
  echo "$name: $((SECONDS - began)) s"
  orvsim_stop
  [[ $rc -eq 0 ]] || fail "$name: orvmirror ended with $rc"
  cp -a /tmp/opp/stage "$RUNS/$name/stage" 2>/dev/null || fail "$name: no staging tree"
  cp "$STATE" "$RUNS/$name/state"
  cut -c26- "$LOG" | grep -vx 'Get ORV schema: parent exit' >"$RUNS/$name/log"
}

# within NAME SECONDS: the worker of run NAME took less than SECONDS.
within() {
  local took
  took=$(cat "$RUNS/$1/seconds")
  ((took < $2)) || fail "$1 took $took s"
}

# every_class NAME: each class of the schema is staged or named in a "left out" line (a
# CIM error leaves its comment line and entry), and the closing count says how many were
# left out; MISSING is set to that number.
every_class() {
  local cn missing=0
  for cn in $(sed -n 's/.*<CLASS NAME="\([^"]*\)".*/\1/p' /tmp/schema/*/*.xml | sort -u); do
    if grep -q "class $cn left out: " "$RUNS/$1/log"; then
      missing=$((missing + 1))
    else
      grep -q "^class $cn\b" "$RUNS/$1/stage/mofs/nuv/orv0/"*/*.mof || fail "$1: $cn neither staged nor named"
    fi
  done
  grep -qx "get_orv_schema: left out: $missing classes, 0 namespaces" "$RUNS/$1/log" ||
    fail "$1: closing count, $missing missing: $(grep 'get_orv_schema: left out' "$RUNS/$1/log")"
  MISSING=$missing
}

CASE="2 HTTP processes, an 8 s keep-alive"
few=$(schema "http_processes = 2" "keepalive_ms = 8000" "answer_delay_ms = 1")
mirror 1 few-1 "$few"
mirror "" few-16 "$few"
same few-1 few-16
# Four namespaces: a keep-alive at each boundary would be over 30 s.
within few-1 8
within few-16 8
every_class few-16
((MISSING == 0)) || fail "$MISSING classes missing"

CASE="1 HTTP process, a 20 s keep-alive"
# The first GetClass chooses the controller with a probe on a connection of its own:
# behind an idle connection of the pool it would wait for the keep-alive.
one=$(schema "http_processes = 1" "keepalive_ms = 20000" "answer_delay_ms = 1")
mirror 1 one-1 "$one"
mirror "" one-16 "$one"
same few-1 one-1
same few-1 one-16
within one-1 10
within one-16 10

CASE="a class provider down for 2 s"
for reply in cim-error drop; do
  down=$(schema "fault = crash_window" "fault_method = GetClass" "crash_after = 100" \
    "crash_ms = 2000" "crash_reply = $reply" "answer_delay_ms = 1")
  mirror 1 "down-$reply-1" "$down"
  mirror "" "down-$reply-16" "$down"
  same "down-$reply-1" "down-$reply-16"
  for n in 1 16; do
    every_class "down-$reply-$n"
    ((MISSING == 0)) || fail "$n: $MISSING classes left out"
  done
done

CASE="a class that fails on its own is named"
own=$(schema "fault = cim-error" "fault_method = GetClass" "fault_class = NUV_Bench0_0007" \
  "fault_description = CIM_ERR_FAILED: no such thing")
mirror "" own-16 "$own"
grep -qx 'get_class_schema: class NUV_Bench0_0007 left out: CIM error 1: CIM_ERR_FAILED: no such thing' \
  "$RUNS/own-16/log" || fail "no line for the class: $(grep 'left out' "$RUNS/own-16/log")"
every_class own-16
((MISSING == 1)) || fail "$MISSING classes left out"

finish "the walk's connections and the classes a CIMOM loses"
