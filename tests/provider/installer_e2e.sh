#!/usr/bin/env bash
# The installation provider in the lab broker, driven by Debian's wbemcli: the broker
# instance, InstallFromURI and its job, the job states read back through the job library,
# ResetCimmon, the refusals, and one request at a time under 50 concurrent callers.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
DRAV_LIB="$1"
REG="$ORV_SOURCE_DIR/provider/reg/drav_installer.reg"
JOB_REG="$LABLIB/concretejob.reg"
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
mkdir -p /tmp/sfcb

install_provider "$DRAV_LIB" "$LABLIB/libunzipfile.so"

# A second class served by the same provider: the provider itself refuses it.
cat >/tmp/other.reg <<REG
[NUV_OtherService]
   provider: NUV_VMWarePackageInstallationProvider
   location: dravinstaller
   type: method
   namespace: drav/cimv2
REG

# --- without the job library
start_broker "$REG" /tmp/other.reg || exit 1
out=$(wbemcli ein "$SVC" 2>&1)
expect "instance name" 'Name="NUV:NUV_PackageInstallationBroker"' "$out"
expect "instance name keys" 'CreationClassName="NUV_PackageInstallationBroker"' "$out"
out=$(wbemcli ei "$SVC" 2>&1)
expect "instance" 'Name="NUV:PackageInstallationBroker"' "$out"
expect "system name" "SystemName=\"$(uname -n | cut -c1-63)\"" "$out"
out=$(wbemcli gi "$SVC.CreationClassName=\"x\",Name=\"y\",SystemCreationClassName=\"z\",SystemName=\"elsewhere\"" 2>&1)
expect "GetInstance of any reference" 'Name="NUV:PackageInstallationBroker"' "$out"

out=$(wbemcli cm "$SVC" InstallFromURI.URI="file:///a/p1.xml" 2>&1)
expect "no job library" "(1) CIM_ERR_FAILED: Fail to create job instance" "$out"
out=$(wbemcli cm "$SVC" InstallFromURI 2>&1)
expect "missing URI" "(1) CIM_ERR_FAILED: Invalid parameter URI." "$out"
out=$(wbemcli cm "$SVC" installfromuri.URI="file:///a/p1.xml" 2>&1)
expect "method name in lower case reaches the job creation" "Fail to create job instance" "$out"
out=$(wbemcli cm "$SVC" Uninstall 2>&1)
expect "unknown method" "(17) CIM_ERR_METHOD_NOT_FOUND: InValid Method Name" "$out"
out=$(wbemcli cm "$URL:NUV_OtherService" InstallFromURI.URI="file:///a/p1.xml" 2>&1)
expect "another class" "(17) CIM_ERR_METHOD_NOT_FOUND: InValid Method Name" "$out"
out=$(wbemcli cm "$SVC" ResetCimmon 2>&1)
expect "ResetCimmon answers 0" "ResetCimmon: 0" "$out"
stop_broker

# --- with the job library, and the lab's transfer service, which holds a run at its first
# fetch while /tmp/hold exists (and then answers that nothing could be fetched)
FT_REG="$LABLIB/NUV_FileTransferService.reg"
install_provider "$LABLIB/libconcretejob.so" "$LABLIB/lib$(sed -n 's/^ *location: *//p' "$FT_REG").so"
mkdir -p /etc/cim/nuv /etc/cim/lab
printf '[any]\nhold_while = /tmp/hold\nreturn = 1\n' >/etc/cim/lab/hold.conf
echo "scenario = /etc/cim/lab/hold.conf" >/etc/cim/nuv/filetransfer.conf
start_broker "$REG" "$JOB_REG" "$FT_REG" || exit 1
touch /tmp/hold
out=$(wbemcli cm "$SVC" InstallFromURI.URI="tftp://127.0.0.1/a/p1.xml|tftp://127.0.0.1/a/p2.xml" 2>&1)
expect "accepted" "InstallFromURI: 4096" "$out"
expect "job reference" 'InstanceID="DRAV-1"' "$out"
line=$(cat /tmp/dravstatDRAV-1.txt 2>/dev/null)
expect "initial status line" "0|p1: 0: Package Initialization finished successfully|p2: 0: Package Initialization finished successfully|" "$line"

JOB="$URL:CIM_ConcreteJob.InstanceID=\"DRAV-1\""
out=$(wbemcli gi "$JOB" 2>&1)
expect "initial job state: running, nothing has been done" "JobState=4" "$out"
# While its run goes on (held), the job reads what its status file says.
printf '0|p1: 62: Firmware Package installation is running.|' > /tmp/dravstatDRAV-1.txt
out=$(wbemcli ei "$URL:CIM_ConcreteJob" 2>&1)
expect "running job state" "JobState=4" "$out"
expect "status text" 'JobStatus="0|p1: 62: Firmware Package installation is running.|"' "$out"
rm -f /tmp/hold
for i in $(seq 1 100); do
  grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt 2>/dev/null && break
  sleep 0.1
done
printf '1|p1: 11: Package download failed.|' > /tmp/dravstatDRAV-1.txt
out=$(wbemcli gi "$JOB" 2>&1)
expect "failed job state" "JobState=10" "$out"
out=$(wbemcli di "$JOB" 2>&1)
if [[ "$out" == *CIM_ERR_NOT_SUPPORTED* ]]; then
  echo "skip: this broker does not delete instances (provider_test covers the job's deletion)"
elif [[ ! -e /tmp/dravstatDRAV-1.txt ]]; then
  pass "deleting the job removes its status file"
else
  fail "status file left after the job was deleted: $out"
fi

mkdir -p /var/tmp/filestore/x && touch /var/tmp/filestore/x/f /tmp/sfcb/drav.safelock
out=$(wbemcli cm "$SVC" ResetCimmon 2>&1)
expect "ResetCimmon" "ResetCimmon: 0" "$out"
[[ ! -e /var/tmp/filestore && ! -e /tmp/sfcb/drav.safelock ]] && pass "store and marker removed" \
  || fail "ResetCimmon left the store or the marker"

# --- one request at a time: the accepted request's worker is held at its first fetch
touch /tmp/hold
rm -rf /tmp/calls; mkdir /tmp/calls
callers=()
for i in $(seq 1 50); do
  wbemcli cm "$SVC" InstallFromURI.URI="tftp://127.0.0.1/c/p$i.xml" >"/tmp/calls/$i" 2>&1 &
  callers+=($!)
done
wait "${callers[@]}"
accepted=$(grep -l "InstallFromURI: 4096" /tmp/calls/* | wc -l)
busy=$(grep -l "An installation process is running" /tmp/calls/* | wc -l)
[[ $accepted -eq 1 && $busy -eq 49 ]] && pass "50 concurrent calls: one accepted, 49 refused" \
  || fail "50 concurrent calls: $accepted accepted, $busy refused"
out=$(wbemcli cm "$SVC" ResetCimmon 2>&1)
expect "ResetCimmon refused while a worker runs" "(1) CIM_ERR_FAILED: An installation process is running" "$out"
rm -f /tmp/hold
for i in $(seq 1 100); do
  out=$(wbemcli cm "$SVC" InstallFromURI.URI="file:///c/next.xml" 2>&1)
  [[ "$out" == *"An installation process is running"* ]] || break
  sleep 0.1
done
expect "the next request after the worker ended" "InstallFromURI: 4096" "$out"
finish
