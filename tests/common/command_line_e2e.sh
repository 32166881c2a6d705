#!/usr/bin/env bash
# The programs' command line, one row per program and argument: "--help" and "--version"
# answer on standard output and exit 0, an unknown argument gets the usage on standard
# error and exit 2, and none of them runs a hypervisor tool or writes a file. Without
# arguments each program does its real run. Inside lab/sandbox --net.
set -uo pipefail

bin=${ORV_BINARY_DIR:?}/bin
source "$(dirname "$0")/../support/testlib.sh"

scratch=/var/tmp/cli
mkdir -p "$scratch"
export PATH="$ORV_BINARY_DIR/lab/esxi-bin:$PATH"
export ESXI_LAB_DIR=/var/tmp/esxi-lab
tool_log=$ESXI_LAB_DIR/invocations.log

# Every file under the fixed paths with its size and time, but this script's own and the
# source and build trees (which may lie below /tmp, where other tests write).
snapshot() {
  find /tmp /etc/cim /var/tmp /var/lib/sfcb /bootbank /usr/lib/cim \
    \( -path "$scratch" -o -path "${ORV_SOURCE_DIR:?}" -o -path "$ORV_BINARY_DIR" \) -prune \
    -o -printf '%p %s %T@\n' | sort
}

# row PROGRAM ARGS STATUS OUT ERR: ARGS (split at blanks) "" is no argument; OUT and ERR
# must stand on standard output and standard error ("" = that stream stays empty).
row() {
  local prog=$1 arg=$2 want=$3 want_out=$4 want_err=$5 status before after out err
  CASE="$prog ${arg:-(none)}"
  rm -f "$tool_log"
  before=$(snapshot)
  # shellcheck disable=SC2086
  "$bin/$prog" $arg >"$scratch/out" 2>"$scratch/err"
  status=$?
  after=$(snapshot)
  out=$(<"$scratch/out") err=$(<"$scratch/err")
  [[ $status -eq $want ]] && pass "$CASE: exit $status" || fail "exit $status, wanted $want"
  for stream in out err; do
    local got=${!stream} wanted
    wanted=want_$stream
    if [[ -n "${!wanted}" ]]; then
      expect "$CASE: std$stream" "${!wanted}" "$got"
    elif [[ -n "$arg" ]]; then
      [[ -z "$got" ]] && pass "$CASE: nothing on std$stream" || fail "std$stream: $got"
    fi
  done
  [[ -n "$arg" ]] || return 0
  [[ ! -e "$tool_log" ]] && pass "$CASE: no hypervisor tool" || fail "tools called: $(<"$tool_log")"
  [[ "$before" == "$after" ]] && pass "$CASE: no file written" ||
    fail "files changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]')"
}

version=$(sed -n 's/^project(orv VERSION \([0-9.]*\) .*/\1/p' "${ORV_SOURCE_DIR:?}/CMakeLists.txt")
for prog in orvmirror orvlinkset orvprime; do
  row "$prog" --help 0 "usage: $prog [--help | --version]" ""
  row "$prog" --version 0 "$prog $version" ""
  row "$prog" --bogus 2 "" "usage: $prog [--help | --version]"
  row "$prog" -h 2 "" "unknown argument \"-h\""
  row "$prog" "--help extra" 2 "" "unexpected argument \"extra\" after \"--help\""
  row "$prog" "--version --help" 2 "" "unexpected argument \"--help\" after \"--version\""
done

# No arguments: the real run. orvprime finds no broker in this network namespace,
# orvlinkset lists the host's interfaces through the hypervisor's tools, orvmirror starts a
# worker (last, since that worker goes on in the background).
row orvprime "" 0 "cim connect failed" ""
row orvlinkset "" 0 "" ""
CASE=
[[ -s "$tool_log" ]] && pass "orvlinkset (none): the hypervisor's tools were run" ||
  fail "orvlinkset (none): no hypervisor tool was run"
# The interface listing's tool missing, then failing (after printing a USB interface):
# exit 1, and the lock is let go.
PATH=/usr/sbin:/usr/bin:/sbin:/bin row orvlinkset "" 1 "" ""
mkdir -p "$scratch/failing"
printf '#!/bin/sh\necho "vusb0  0000:00:14.0 cdc_ether Up"\nexit 1\n' >"$scratch/failing/esxcfg-nics"
chmod 0755 "$scratch/failing/esxcfg-nics"
PATH="$scratch/failing:$PATH" row orvlinkset "" 1 "" ""
CASE=
[[ ! -e /tmp/lauusb_flag ]] && pass "orvlinkset: no lock left after a failed listing" ||
  fail "orvlinkset: /tmp/lauusb_flag left behind"
row orvmirror "" 0 "" ""
CASE=
# A started worker leaves the count "0" (its own end turns the state into "check" only).
expect "orvmirror (none): a worker was started" 'PROCESSING_TIMES = "0"' \
  "$(cat /etc/cim/nuv/orv_fw_schema 2>/dev/null)"
finish "every row as expected"
