#!/usr/bin/env bash
# orvmirror's fixed paths in /tmp against what another local account can plant there
# (tests/support/plant.sh), against the lab controller inside
# `lab/sandbox --net --dev --ipmi 1`: for every path and every kind of plant a start that
# resets a lost worker (it removes /tmp/opp) and a start whose worker mirrors the whole
# schema and stages it. Every row: root's files untouched (content, mode, owner), nothing
# written into the other account's files, and the schema staged in a tree of root's.
#
#   plant_e2e.sh ORVMIRROR FIXTURES
set -uo pipefail
ORVMIRROR="$1"
export ORV_CIM_CLASSES="$2"
. "$ORV_SOURCE_DIR/tests/orvmirror/mirror_lab.sh"
source "$(dirname "$0")/../support/testlib.sh"
source "$(dirname "$0")/../support/plant.sh"
source "$(dirname "$0")/orvmirror_checks.sh"
plant_needs_other
trap orvsim_stop EXIT
STATE=/etc/cim/nuv/orv_fw_schema
VERSION=V1.20.3-RC

# start STATE-FILE-VALUES...: one start of orvmirror with this state file; waits for a
# worker it forks by the state file (the diagnostic log may be one of the plants).
start() {
  local i
  state_file "$@" >"$STATE"
  LD_PRELOAD="$LAB_PRELOAD" "$ORVMIRROR" >/dev/null 2>&1
  for i in $(seq 1 1200); do
    grep -q '"processing"' "$STATE" || return 0
    sleep 0.05
  done
  fail "the worker did not finish"
}

# A directory of root's that nobody else may write, not a link.
private_dir() {
  [[ -d "$1" && ! -L "$1" && "$(stat -c %u "$1")" == 0 && $((0$(stat -c %a "$1") & 022)) == 0 ]]
}

# prepare KIND PATH: no working trees and no log, fresh victims, the plant; sets before.
prepare() {
  rm -rf /tmp/opp /tmp/opp_work /tmp/NUVORVLog.log
  victims_make
  plant "$1" "$2"
  before=$(victims_state)
}

# row PATH KIND: the plant before each of the two starts.
row() {
  local path="$1" kind="$2" before
  CASE="$kind at $path, lost worker"
  prepare "$kind" "$path"
  start processing "$VERSION" 1 13
  [[ "$(cat "$STATE")" == "$(state_file check "$VERSION" 1 00)" ]] || fail "state: $(cat "$STATE")"
  [[ ! -e /tmp/opp && ! -L /tmp/opp ]] || fail "/tmp/opp left"
  victims_check "$before"
  plant_check "$kind" "$path"

  CASE="$kind at $path, full run"
  prepare "$kind" "$path"
  start check "$VERSION" 1 0
  [[ "$(cat "$STATE")" == "$(state_file ready "$VERSION" 1 0)" ]] || fail "state: $(cat "$STATE")"
  private_dir /tmp/opp && private_dir /tmp/opp/stage || fail "staged outside a tree of root's"
  [[ -s /tmp/opp/stage/regs/nuvopp.reg && ! -e /tmp/opp_work && ! -e /tmp/opp/stage_tmp ]] ||
    fail "stage not built or working trees left"
  victims_check "$before"
  plant_check "$kind" "$path"
}

mirror_lab_up || die "lab set-up failed"
orvsim_start "$(scenario_with "$ORV_SOURCE_DIR/lab/scenarios/mirror-v1.conf" "VersionString=string:$VERSION")" ||
  die "orvsim did not start"
touch /tmp/NUVORVLOG
for path in /tmp/NUVORVLog.log /tmp/opp /tmp/opp_work /tmp/opp/stage_tmp; do
  for kind in $PLANT_KINDS; do row "$path" "$kind"; done
done
CASE=
finish "every plant refused or taken over"
