#!/usr/bin/env bash
# The provider's fixed paths in /tmp and /var/tmp against what another local account can
# plant there (tests/support/plant.sh), through the lab broker as a client would drive it:
# for every path and every kind of plant one InstallFromURI of a Brocade package (unpacked
# by libunzipfile.so, installed by the real adapter through the lab's vendor), a job status
# read and a ResetCimmon. Every row: root's files untouched (content, mode, owner), nothing
# of root's read back through a plant, nothing written into the other account's files, and
# the package installed from a tree that only root could change while the vendor read it.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
source "$(dirname "$0")/../support/plant.sh"
plant_needs_other
DRAV_LIB="$1"
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
PKGS=/etc/cim/lab/pkgs
LOG=/tmp/dravdebug.txt
mkdir -p "$PKGS" /etc/cim/nuv

python3 - "$PKGS" <<'PY'
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(f"{d}/brocade.bin", "w") as z:
    z.writestr("image/payload.xml",
               '<?xml version="1.0"?>\n<updateConfiguration version="1.0">\n'
               '  <payload order="1">image/fw/bfa.bin\n'
               '    <applicability type="device">425</applicability>\n'
               '  </payload>\n</updateConfiguration>\n')
    z.writestr("image/fw/bfa.bin", "bfa firmware\n")
PY
descriptor "$PKGS/brocade.xml" brocade "Brocade 16G FC HBA" 1 Fibre

brocade_sections >/etc/cim/lab/vendors.conf

install_provider "$DRAV_LIB" "$LABLIB/libunzipfile.so" "$LABLIB/libconcretejob.so"
start_broker "$ORV_SOURCE_DIR/provider/reg/drav_installer.reg" "$LABLIB/concretejob.reg" \
  "$LABLIB/devices.reg" -- --providers "$LABLIB" || die "broker did not start"

# Until the worker has ended: a request without arguments is refused as busy only while
# one runs, and starts nothing.
wait_idle() {
  local i
  for i in $(seq 1 300); do
    [[ "$(wbemcli cm "$SVC" InstallFromURI 2>&1)" != *"An installation process is running"* ]] &&
      return 0
    sleep 0.1
  done
  fail "the installation run did not end"
}

# The vendor's view of the payload's directories: every level from /var/tmp/NUV down a
# directory of root's that neither group nor others may write.
check_levels() {
  local call="$1" level dir owner
  [[ "$call" == *" levels="* ]] || { fail "the vendor recorded no call: $call"; return; }
  for level in $(tr ',' ' ' <<<"${call##* levels=}"); do
    dir=${level%%=*} owner=${level#*=}
    [[ "$dir" == /var/tmp/NUV* ]] || continue
    [[ "$owner" =~ ^0:d[0-7][0-7][0145][0145]$ ]] ||
      fail "the vendor read the payload below $dir ($owner)"
  done
}

# row PATH KIND: one plant, one run; a PATH with {job} is planted once the job's status
# file is written, before the status read.
row() {
  local path="$1" kind="$2" before out job read status
  CASE="$kind at $path"
  rm -rf "$LOG" /tmp/getDRAVStatus.txt /tmp/sfcb /var/tmp/NUV /var/tmp/filestore /tmp/brocade.calls
  # The marker's directory as the broker's host has it; for a plant inside it, as a host
  # might have it where others may add to it.
  [[ "$path" == /tmp/sfcb ]] || mkdir -m 0755 /tmp/sfcb
  [[ "$path" == /tmp/sfcb/* ]] && chmod 1777 /tmp/sfcb
  victims_make
  [[ "$path" == *"{job}"* ]] || plant "$kind" "$path"
  before=$(victims_state)

  out=$(wbemcli cm "$SVC" InstallFromURI.URI="file://$PKGS/brocade.xml" 2>&1)
  job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
  [[ "$out" == *"InstallFromURI: 4096"* && -n "$job" ]] || { fail "request: $out"; return; }
  wait_idle
  status=$(cat "/tmp/dravstat$job.txt" 2>/dev/null)
  expect "installed" "brocade: 50: Package installation successfully." "$status"
  check_levels "$(grep '^InstallFromURI ' /tmp/brocade.calls 2>/dev/null | tail -1)"
  if [[ "$path" == *"{job}"* ]]; then
    path=${path//\{job\}/$job}
    rm -f "$path"
    plant "$kind" "$path"
  fi
  read=$(wbemcli gi "$URL:CIM_ConcreteJob.InstanceID=\"$job\"" 2>&1)
  out=$(wbemcli cm "$SVC" ResetCimmon 2>&1)
  expect "ResetCimmon answered" "ResetCimmon: 0" "$out"

  victims_check "$before"
  expect_not "nothing of root's read through a plant" "root file of" \
    "$read $(cat /tmp/getDRAVStatus.txt 2>/dev/null)"
  expect_not "no forged status read" "$PLANT_TEXT" "$read"
  plant_check "$kind" "$path"
  case "$path" in
    /tmp/sfcb | /tmp/sfcb/*)
      [[ -e "$LOG" ]] && expect "marker refused" "Fail to delete DRAV_LOCK_FILE.
/tmp/sfcb" "$(cat "$LOG")" ;;
    /var/tmp/filestore)
      [[ ! -e "$path" && ! -L "$path" ]] && pass "filestore removed" || fail "filestore left" ;;
  esac
}

for path in /tmp/dravdebug.txt /tmp/getDRAVStatus.txt "/tmp/dravstat{job}.txt" /tmp/sfcb \
  /tmp/sfcb/drav.safelock /var/tmp/NUV /var/tmp/NUV/Kolta /var/tmp/NUV/Kolta/Package \
  /var/tmp/filestore; do
  for kind in $PLANT_KINDS; do row "$path" "$kind"; done
done
CASE=
finish "every plant refused or taken over"
