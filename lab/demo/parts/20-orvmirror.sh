#!/usr/bin/env bash
# orvmirror against the lab controller: a fresh start mirrors the controller's schema
# into the staging tree, the next start acknowledges it, the one after that finds nothing
# to do; a new firmware version mirrors again.
set -euo pipefail
top="$1"
source "$top/lab/demo/demo_lib.sh"
about "orvmirror against the lab controller over its USB link: a full mirror into the staging" \
  "tree, its acknowledgement, a start with nothing to do, and a mirror after new firmware."
export ORV_SOURCE_DIR="$top" ORV_BINARY_DIR="$top/build"
. "$top/tests/orvmirror/mirror_lab.sh"
fixtures="$top/lab/fixtures/cimxml/getclass"
export ORV_CIM_CLASSES="$fixtures"
orvmirror="$top/build/bin/orvmirror"
state=/etc/cim/nuv/orv_fw_schema
log=/tmp/NUVORVLog.log

brought_up=0
if ! ip netns list | grep -qw '^orv'; then
  mirror_lab_up >/dev/null
  brought_up=1
fi
trap 'orvsim_stop; [[ $brought_up -eq 1 ]] && "$LABNET" down' EXIT
touch /tmp/NUVORVLOG
rm -rf /tmp/opp "$state" "$log"

start() {
  local rc=0
  orvmirror_run "$orvmirror" || rc=$?
  echo "--- $1 (exit $rc)"
  sed 's/^/    /' "$state"
  last_rc=$rc
}
state_is() { grep -q "SCHEMA_STATE = \"$1\"" "$state" && grep -q "FW_VERSION = \"$2\"" "$state"; }

staging() {
  echo "    staging tree:"
  (cd /tmp/opp/stage && find . -type f | sort | while read -r f; do
     printf '      %-40s %6d lines\n' "$f" "$(wc -l <"$f")"; done)
  echo "    $(grep -c '^\[' /tmp/opp/stage/regs/nuvopp.reg) registration entries, e.g.:"
  sed -n '1,6p' /tmp/opp/stage/regs/nuvopp.reg | sed 's/^/      /'
  echo "    the first class of cimv2.mof:"
  awk 'NR <= 12' /tmp/opp/stage/mofs/nuv/orv0/cimv2/cimv2.mof | wrap "      "
}

orvsim_start "$top/lab/scenarios/mirror-v1.conf"
start "fresh start: the worker mirrored firmware 1.20.3"
check "ready with firmware 1.20.3" state_is ready 1.20.3
staging
check "a registration file and MOF files staged" test -s /tmp/opp/stage/regs/nuvopp.reg -a -s /tmp/opp/stage/mofs/nuv/orv0/cimv2/cimv2.mof
start "the next start acknowledges the staging"
check "exit 1, state check" test "$last_rc" -eq 1
mkdir -p /var/lib/sfcb/registration && touch /var/lib/sfcb/registration/vmw_orvpassthru-providerRegister
start "the broker has registered it: nothing to do"
check "still 1.20.3, state check" state_is check 1.20.3
orvsim_start "$(scenario_with "$top/lab/scenarios/mirror-v1.conf" VersionString=string:1.21.0)"
start "the controller has new firmware: mirrored again"
check "ready with firmware 1.21.0" state_is ready 1.21.0
echo "--- diagnostic log of that run (the first 30 lines but the per-class ones)"
cut -c26- "$log" | grep -v 'get class name\|init_connection' | awk 'NR <= 30' | wrap "    "
