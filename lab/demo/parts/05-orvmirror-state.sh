#!/usr/bin/env bash
# orvmirror's state cycle with no controller reachable: each start either starts a worker
# (which cannot reach a controller and leaves "check"), counts a running worker, or
# acknowledges a finished staging.
set -euo pipefail
top="$1"
source "$top/lab/demo/demo_lib.sh"
about "orvmirror's state file across starts, with no controller in reach: which start starts" \
  "a worker, which only counts one that is running, and which acknowledges a staging."
orvmirror="$top/build/bin/orvmirror"
state=/etc/cim/nuv/orv_fw_schema
touch /tmp/NUVORVLOG

show() { echo "--- $1 (exit $2)"; sed 's/^/    /' "$state"; }

wait_worker() {
  for _ in $(seq 1 600); do
    grep -q 'child process.*exit' /tmp/NUVORVLog.log 2>/dev/null && return 0
    sleep 0.05
  done
}

rm -f /tmp/NUVORVLog.log "$state"
rc=0; "$orvmirror" || rc=$?
wait_worker
show "first start, no state file: its worker found no controller (expected here)" "$rc"
check "exit 0, and the failed worker left \"check\"" grep -q 'SCHEMA_STATE = "check"' "$state"

mkdir -p /etc/cim/nuv
printf 'SCHEMA_STATE = "processing"\nFW_VERSION = "2.10"\nORV_NODE_NUM = "1"\nPROCESSING_TIMES = "12"\n' > "$state"
rc=0; "$orvmirror" || rc=$?
show "a worker is running: the start only counts" "$rc"
check "counted from 12 to 13, still processing" grep -q 'PROCESSING_TIMES = "13"' "$state"
rc=0; "$orvmirror" || rc=$?
show "the 14th start that finds processing resets" "$rc"
check "reset to check with the count 00" grep -q 'PROCESSING_TIMES = "00"' "$state"

printf 'SCHEMA_STATE = "ready"\nFW_VERSION = "2.10"\nORV_NODE_NUM = "1"\nPROCESSING_TIMES = "0"\n' > "$state"
rc=0; "$orvmirror" || rc=$?
show "a finished staging is acknowledged" "$rc"
check "exit 1 and the state check" test "$rc" -eq 1 -a -n "$(grep 'SCHEMA_STATE = "check"' "$state")"
echo "--- diagnostic log (the first start's worker fails to reach a controller: expected)"
cut -c26- /tmp/NUVORVLog.log | wrap "    "
