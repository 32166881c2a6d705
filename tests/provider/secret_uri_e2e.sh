#!/usr/bin/env bash
# URIs with a login (sftp, tftp, ftp "user:password@") through the lab broker: the
# provider hands them unchanged to the transfer service, but its own files (the debug
# log, the job status file, the status query record) and the job status a client reads
# hold none of the passwords, and the debug log is 0600.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
DRAV_LIB="$1"
REG="$ORV_SOURCE_DIR/provider/reg/drav_installer.reg"
JOB_REG="$LABLIB/concretejob.reg"
FT_REG="$LABLIB/NUV_FileTransferService.reg"
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
CALLS=/tmp/nuv-filetransfer-calls.log
mkdir -p /tmp/sfcb /etc/cim/nuv /etc/cim/lab

install_provider "$DRAV_LIB" "$LABLIB/libunzipfile.so" "$LABLIB/libconcretejob.so" \
  "$LABLIB/lib$(sed -n 's/^ *location: *//p' "$FT_REG").so"
# Nothing can be fetched: the run reports it for every package and ends.
printf '[any]\nreturn = 1\n' >/etc/cim/lab/nothing.conf
echo "scenario = /etc/cim/lab/nothing.conf" >/etc/cim/nuv/filetransfer.conf
start_broker "$REG" "$JOB_REG" "$FT_REG" || exit 1

PASSWORDS=(Alice-s3cret Bob-t0pSecret Carol-Hush9 Dave-NoPath7)
URIS="sftp://alice:Alice-s3cret@127.0.0.1/a/p1.xml|tftp://bob:Bob-t0pSecret@127.0.0.1/a/p2.xml"
URIS+="|ftp://carol:Carol-Hush9@127.0.0.1:21/a/p3.xml|sftp://dave:Dave-NoPath7@127.0.0.1"
out=$(wbemcli cm "$SVC" InstallFromURI.URI="$URIS" 2>&1)
expect "accepted" "InstallFromURI: 4096" "$out"
for _ in $(seq 1 200); do
  grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt 2>/dev/null && break
  sleep 0.05
done
grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt || fail "the run did not end"
status=$(wbemcli ei "$URL:CIM_ConcreteJob" 2>&1)

for pw in "${PASSWORDS[@]}"; do
  expect_not "$pw in the provider's files" "$pw" \
    "$(cat /tmp/dravdebug.txt /tmp/dravstat*.txt /tmp/getDRAVStatus.txt 2>/dev/null)$status"
done
expect "the transfer service got the login" "sftp://alice:Alice-s3cret@127.0.0.1/a/p1.xml" "$(cat "$CALLS")"
expect "masked in the debug log" "sftp://alice:***@127.0.0.1/a/p1.xml" "$(cat /tmp/dravdebug.txt)"
expect "masked in the debug log" "ftp://carol:***@127.0.0.1:21/a/p3.xml" "$(cat /tmp/dravdebug.txt)"
expect "masked in a status" "dave:***@127" "$(cat /tmp/dravstat*.txt)$status"
[[ "$(stat -c %a /tmp/dravdebug.txt)" == 600 ]] && pass "debug log 0600" ||
  fail "debug log mode $(stat -c %a /tmp/dravdebug.txt)"
stop_broker
finish
