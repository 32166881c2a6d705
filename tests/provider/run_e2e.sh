#!/usr/bin/env bash
# Whole installation runs through the lab broker, driven by wbemcli as a user would: the
# lab build of the provider (a stand-in adapter in place of every vendor adapter, logging
# each call to /tmp/lab_adapter.log), the job library, and the file transfer service.
# Each run is checked by the status lines it wrote (the debug log keeps every one), the
# adapter calls, the transfer service's calls, the marker file and the clean-up.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
LAB_DRAV="$1"
SHIPPED_DRAV="$2"
REG="$ORV_SOURCE_DIR/provider/reg/drav_installer.reg"
JOB_REG="$LABLIB/concretejob.reg"
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
UNZIP=/var/tmp/NUV/Kolta/Package
mkdir -p /tmp/sfcb

# three_packages DIR: a (Brocade, installs second), b (type 3: not supported), c (UEFI,
# installs first), each with a payload
three_packages() {
  mkdir -p "$1"
  descriptor "$1/a.xml" a "Brocade 16G FC HBA" 1 Fibre
  descriptor "$1/b.xml" b "Brocade 8G FC HBA" 3 Fibre
  descriptor "$1/c.xml" c "System UEFI" 1 UEFI
  for p in a b c; do echo "payload $p" >"$1/$p.bin"; done
}

# install URI-LIST: starts a request and waits for its worker to end; $job is its job
install() {
  : >/tmp/dravdebug.txt
  : >/tmp/lab_adapter.log
  local out i
  drav_request "$SVC" "$1"
  [[ "$out" == *"InstallFromURI: 4096"* && -n "$job" ]] || { fail "request $1: $out"; return 1; }
  # A generous bound: a loaded machine running the sanitizer build is slow.
  for i in $(seq 1 600); do
    grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt && return 0
    sleep 0.1
  done
  fail "the run of $1 did not end"
  return 1
}

# The status lines the request wrote, the one at its job's creation and one per update.
status_lines() { sed -n 's/^Current result://p' /tmp/dravdebug.txt; }
final_status() { cat "/tmp/dravstat$job.txt" 2>/dev/null; }
job_state() { wbemcli gi "$URL:CIM_ConcreteJob.InstanceID=\"$job\"" 2>&1; }
adapter_calls() { cut -d' ' -f1-3 /tmp/lab_adapter.log; }

install_provider "$LAB_DRAV" "$LABLIB/libconcretejob.so" "$LABLIB/libunzipfile.so"

# --- without a transfer service: the file scheme needs none
start_broker "$REG" "$JOB_REG" || exit 1
three_packages /var/tmp/updates
rm -f /tmp/sfcb/drav.safelock
install "file:///var/tmp/updates/a.xml|file:///var/tmp/updates/b.xml|file:///var/tmp/updates/c.xml"
I="Package Initialization finished successfully"
R="Lab Package installation is running."
S="Package installation successfully."
expect "file run: status after each step" "$(printf '%s\n' \
  "0|a: 0: $I|b: 0: $I|c: 0: $I|" \
  "0|a: 0: $I|b: 0: $I|c: 62: $R|" \
  "0|a: 0: $I|b: 0: $I|c: 50: $S|" \
  "0|a: 62: $R|b: 0: $I|c: 50: $S|" \
  "0|a: 50: $S|b: 0: $I|c: 50: $S|" \
  "0|a: 50: $S|b: 80: This package is not supported by current DRAV provider.|c: 50: $S|" \
  "1|a: 50: $S|b: 80: This package is not supported by current DRAV provider.|c: 50: $S|")" \
  "$(status_lines)"
expect "file run: the status file holds the run's end" \
  "1|a: 50: $S|b: 80: This package is not supported by current DRAV provider.|c: 50: $S|" \
  "$(final_status)"
expect "file run: adapters in order, with the caller's payloads" \
  "$(printf '%s\n' "installESWPkg 2 c file:///var/tmp/updates/c.bin" \
    "installBrocadePkg 0 a file:///var/tmp/updates/a.bin")" "$(cat /tmp/lab_adapter.log)"
# b asked for and not installed: the job did not do all it was asked.
expect "file run: job in exception" "JobState=10" "$(job_state)"
[[ -e /tmp/sfcb/drav.safelock ]] && pass "file run: marker file made" || fail "no marker file"
[[ ! -e $UNZIP ]] && pass "file run: extraction directory gone" || fail "extraction directory left"
left=$(cd /var/tmp/updates && ls | tr '\n' ' ')
expect "file run: the caller's files stay" "a.bin a.xml b.bin b.xml c.bin c.xml" "$left"
expect_not "file run: nothing asked of a transfer service" "DeleteTransferredFile" \
  "$(cat /tmp/cimbroker.out)"

# An ftp:// request goes to the hypervisor adapter's row; nothing is fetched or deleted.
install "ftp://10.0.0.9/bundles/esxi-update.zip"
expect "ftp run: the hypervisor adapter" "installVMPkg 0" "$(adapter_calls)"
expect "ftp run: installed" "1|esxi-update: 50: $S|" "$(final_status)"
expect_not "ftp run: no transfer service call" "NUV_FileTransferService" "$(cat /tmp/cimbroker.out)"

# A tftp request while no transfer service is registered: 16 with the broker's text for
# every package, nothing installed, and the provider takes the next request.
install "tftp://127.0.0.1/pkgs/a.xml|tftp://127.0.0.1/pkgs/c.xml"
expect "no service: the broker's text" \
  "a: 16: Package download error message: namespace nuv/cimv2 is not served here|c: 16: Package download error message: namespace nuv/cimv2 is not served here|" \
  "$(final_status)"
[[ ! -s /tmp/lab_adapter.log ]] && pass "no service: no adapter called" \
  || fail "no service: adapters called: $(adapter_calls)"
install "file:///var/tmp/updates/c.xml"
expect "no service: the next request installs" "1|c: 50: $S|" "$(final_status)"
expect "no service: that job completed" "JobState=7" "$(job_state)"

# One package whose payload is missing beside one that installs: the job ends in exception.
rm -f /var/tmp/updates/a.bin
install "file:///var/tmp/updates/a.xml|file:///var/tmp/updates/c.xml"
expect "one failing package: its status" "1|a: 55: The path or file does not exist.|c: 50: $S|" \
  "$(final_status)"
expect "one failing package: the job in exception" "JobState=10" "$(job_state)"
echo "payload a" >/var/tmp/updates/a.bin

# Lists the package table cannot hold are refused whole, and nothing is installed.
F=file:///var/tmp/updates
long="$F/$(printf 'x%.0s' $(seq 1 $((200 - ${#F} - 5)))).xml"
many=$(for i in $(seq 1 21); do printf '%s|' "$F/c.xml"; done)
: >/tmp/lab_adapter.log
out=$(wbemcli cm "$SVC" InstallFromURI.URI="$many" 2>&1)
expect "refused: 21 URIs" "(1) CIM_ERR_FAILED: Invalid parameter URI." "$out"
out=$(wbemcli cm "$SVC" InstallFromURI.URI="$F/c.xml|$long" 2>&1)
expect "refused: a URI of ${#long} characters" "(1) CIM_ERR_FAILED: Invalid parameter URI." "$out"
[[ ! -s /tmp/lab_adapter.log ]] && pass "refused lists: nothing installed" \
  || fail "refused lists: installed $(adapter_calls)"

# A descriptor that never ends fails its package; the run ends and the next request is taken.
install "file:///dev/zero"
expect "/dev/zero: an unreadable descriptor" "1|zero: 12: Pakcage XML can't be opened.|" \
  "$(final_status)"
expect "/dev/zero: the job in exception" "JobState=10" "$(job_state)"
install "$F/c.xml"
expect "after /dev/zero: the next request installs" "1|c: 50: $S|" "$(final_status)"

# /tmp full once the job is made: no later status line can be written. While the run goes on
# the job keeps its last line; once the run has ended it reads Exception, never Completed.
stop_broker
mount -t tmpfs -o size=2m,mode=1777 tmpfs /tmp || die "no tmpfs for /tmp"
mkdir -p /tmp/sfcb
echo "delay_ms 2000" >/tmp/lab_adapter.conf
start_broker "$REG" "$JOB_REG" || die "broker did not start"
out=$(wbemcli cm "$SVC" InstallFromURI.URI="$F/a.xml|$F/c.xml" 2>&1)
job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
expect "full /tmp: accepted" "InstallFromURI: 4096" "$out"
dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null
states=
for i in $(seq 1 300); do
  state=$(job_state | sed -n 's/.*JobState=\([0-9]*\).*/\1/p')
  states+=" $state"
  [[ "$state" == 10 ]] && break
  sleep 0.1
done
expect_not "full /tmp: the job never reads Completed" " 7 " "$states "
expect "full /tmp: running while the run goes on" " 4 " "$states "
expect "full /tmp: Exception once it has ended" " 10" "$states"
expect "full /tmp: the file kept a line of the running job" "0|" "$(final_status)"
rm -f /tmp/fill
stop_broker
umount -l /tmp

stop_broker

# --- the file transfer service over real TFTP and SFTP servers
SRV=/var/tmp/labsrv
FT_REG="$LABLIB/NUV_FileTransferService.reg"
"$ORV_SOURCE_DIR/lab/vendors/filetransfer/servers" start "$SRV" >/dev/null || die "no file servers"
source "$SRV/ports"
mkdir -p /etc/cim/nuv
{ cat "$SRV/filetransfer.conf"; echo "scenario = /tmp/transfer-scenario.conf"; } \
  >/etc/cim/nuv/filetransfer.conf
: >/tmp/transfer-scenario.conf
install_provider "$LABLIB/lib$(sed -n 's/^ *location: *//p' "$FT_REG").so"
three_packages "$SRV/tftp/pkgs"
three_packages "$SRV/sftp/pkgs"
start_broker "$REG" "$JOB_REG" "$FT_REG" || die "broker did not start"
at_finish() {
  stop_broker
  "$ORV_SOURCE_DIR/lab/vendors/filetransfer/servers" stop "$SRV"
}
# The service's own record of what it was asked.
service_calls() { cat "$SRV/calls.log" 2>/dev/null; }
D="Package download completed with no error."
U="This package is not supported by current DRAV provider."

# tftp://: every file fetched into the store, used from there and removed again
T="tftp://127.0.0.1:$TFTP_PORT/pkgs"
: >"$SRV/calls.log"
install "$T/a.xml|$T/b.xml|$T/c.xml"
expect "tftp run: status after each step" "$(printf '%s\n' \
  "0|a: 0: $I|b: 0: $I|c: 0: $I|" \
  "0|a: 10: $D|b: 0: $I|c: 0: $I|" \
  "0|a: 10: $D|b: 10: $D|c: 0: $I|" \
  "0|a: 10: $D|b: 10: $D|c: 10: $D|" \
  "0|a: 10: $D|b: 10: $D|c: 10: $D|" \
  "0|a: 10: $D|b: 10: $D|c: 62: $R|" \
  "0|a: 10: $D|b: 10: $D|c: 50: $S|" \
  "0|a: 10: $D|b: 10: $D|c: 50: $S|" \
  "0|a: 62: $R|b: 10: $D|c: 50: $S|" \
  "0|a: 50: $S|b: 10: $D|c: 50: $S|" \
  "0|a: 50: $S|b: 80: $U|c: 50: $S|" \
  "1|a: 50: $S|b: 80: $U|c: 50: $S|")" "$(status_lines)"
expect "tftp run: adapters get the landed payloads" "$(printf '%s\n' \
  "installESWPkg 2 c file:///var/tmp/filestore/pkgs/c.bin" \
  "installBrocadePkg 0 a file:///var/tmp/filestore/pkgs/a.bin")" "$(cat /tmp/lab_adapter.log)"
calls=$(service_calls)
for f in a.xml b.xml c.xml c.bin a.bin; do
  expect "tftp run: $f fetched" "$T/$f" "$(grep TransferViaTFTP <<<"$calls")"
  expect "tftp run: $f removed again" "file:///var/tmp/filestore/pkgs/$f" \
    "$(grep DeleteTransferredFile <<<"$calls")"
done
expect_not "tftp run: the unsupported payload is not fetched" "b.bin" "$calls"
left=$(find /var/tmp/filestore -type f | tr '\n' ' ')
[[ -z "$left" ]] && pass "tftp run: the store holds no file" || fail "tftp run: left in the store: $left"
[[ -e /tmp/sfcb/drav.safelock && ! -e $UNZIP ]] && pass "tftp run: marker made, extraction gone" \
  || fail "tftp run: marker or extraction directory wrong"

# sftp://, with a payload that does not come (11), one that comes asynchronously (5,
# used at once) and a descriptor for which there is no space (14, left out)
P="sftp://127.0.0.1:$SFTP_PORT$SRV/sftp/pkgs"
printf '%s\n' "[TransferViaURL]" "source = *a.bin" "return = 1" "" \
  "[TransferViaURL]" "source = *c.bin" "return = 5" "async_delay_ms = 300" "" \
  "[TransferViaURL]" "source = *b.xml" "return = 4" >/tmp/transfer-scenario.conf
: >"$SRV/calls.log"
install "$P/a.xml|$P/b.xml|$P/c.xml"
expect "sftp run: final statuses" \
  "|a: 11: Package download failed.|b: 14: Not enough space on VMWare ESXi storage.|c: 50: $S|" \
  "$(final_status)"
expect "sftp run: the asynchronous payload used at once" "c: 15: Asynchronous SFTP transfer" \
  "$(status_lines)"
expect "sftp run: only c installed" \
  "installESWPkg 2 c file:///var/tmp/filestore$SRV/sftp/pkgs/c.bin" "$(cat /tmp/lab_adapter.log)"
[[ $(wc -l </tmp/lab_adapter.log) -eq 1 ]] && pass "sftp run: one installation" \
  || fail "sftp run: installations: $(adapter_calls)"
calls=$(service_calls)
expect_not "sftp run: TFTP not used" "TransferViaTFTP" "$calls"
deleted=$(grep DeleteTransferredFile <<<"$calls")
expect_not "sftp run: no removal asked for the failed payload" "a.bin" "$deleted"
expect_not "sftp run: no removal asked for the failed descriptor" "b.xml" "$deleted"
expect_not "sftp run: b's payload is never asked for" "b.bin" "$calls"
: >/tmp/transfer-scenario.conf

# file:// with the service there: it is asked for nothing
: >"$SRV/calls.log"
install "file:///var/tmp/updates/a.xml|file:///var/tmp/updates/b.xml|file:///var/tmp/updates/c.xml"
expect "file run with a service: installed" "1|a: 50: $S|b: 80: $U|c: 50: $S|" "$(final_status)"
[[ ! -s "$SRV/calls.log" ]] && pass "file run with a service: no call to it" \
  || fail "file run with a service: calls: $(service_calls)"
left=$(cd /var/tmp/updates && ls | tr '\n' ' ')
expect "file run with a service: the caller's files stay" "a.bin a.xml b.bin b.xml c.bin c.xml" "$left"

# ftp:// with the service there: it is asked for nothing either
: >"$SRV/calls.log"
install "ftp://10.0.0.9/bundles/esxi-update.zip"
expect "ftp run with a service: the hypervisor adapter" "installVMPkg 0" "$(adapter_calls)"
[[ ! -s "$SRV/calls.log" ]] && pass "ftp run with a service: no call to it" \
  || fail "ftp run with a service: calls: $(service_calls)"

# ResetCimmon empties the store the service filled.
mkdir -p /var/tmp/filestore/pkgs && echo "left over" >/var/tmp/filestore/pkgs/stale.bin
out=$(wbemcli cm "$SVC" ResetCimmon 2>&1)
expect "ResetCimmon" "ResetCimmon: 0" "$out"
[[ ! -e /var/tmp/filestore && ! -e /tmp/sfcb/drav.safelock ]] &&
  pass "ResetCimmon emptied the store and removed the marker" ||
  fail "ResetCimmon left the store or the marker"
install "$T/c.xml"
expect "after ResetCimmon: the next request installs" "1|c: 50: $S|" "$(final_status)"
stop_broker

# --- the shipped library: an ftp:// request reaches the real hypervisor adapter, which
# drives the lab's hypervisor installation service and follows its job with up-calls from
# the worker thread (the broker stops on any ownership rule broken there).
install_provider "$SHIPPED_DRAV" "$LABLIB/liblabesxiupdate.so"
start_broker "$REG" "$JOB_REG" "$FT_REG" "$LABLIB/esxi_update.reg" || die "broker did not start"
: >"$SRV/calls.log"
rm -f /tmp/esxi_update.calls
install "ftp://127.0.0.1:2121/bundles/esxi-update.zip"
expect "shipped, ftp run: the hypervisor service gets the bundle" \
  "URI=ftp://127.0.0.1:2121/bundles/metadata.zip" "$(cat /tmp/esxi_update.calls 2>/dev/null)"
expect "shipped, ftp run: its job is followed" "EnumInstances root/cimv2 VMware_ConcreteJob" \
  "$(cat /tmp/esxi_update.calls 2>/dev/null)"
# Nothing serves the bundle in the lab: the installation fails, and says so.
expect "shipped, ftp run: the outcome" "1|esxi-update: 57: " "$(final_status)"
[[ ! -s "$SRV/calls.log" ]] && pass "shipped, ftp run: no transfer service call" \
  || fail "shipped, ftp run: calls: $(service_calls)"
expect_not "shipped, ftp run: the broker's ownership rules held" "ownership rule broken" \
  "$(cat /tmp/cimbroker.out)"
finish
