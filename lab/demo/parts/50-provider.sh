#!/usr/bin/env bash
# The package installation provider in the lab broker: wbemcli finds the installation
# broker instance, starts an installation job and reads its state back.
set -euo pipefail
top="$1"
bin="$top/build"
reg=/var/lib/sfcb/registration
mkdir -p /usr/lib/cim "$reg" /tmp/sfcb
cp "$bin/provider/libdravinstaller.so" "$bin/lab/lib/libconcretejob.so" "$bin/lab/lib/libunzipfile.so" \
  /usr/lib/cim/
cp "$top/provider/reg/drav_installer.reg" "$bin/lab/lib/concretejob.reg" "$reg/"
rm -f /tmp/demo-broker.ready
"$bin/lab/bin/cimbroker" --port 5988 --regdir "$reg" --classes "$top/provider/reg" \
  --ready-file /tmp/demo-broker.ready >/tmp/demo-broker.log 2>&1 &
broker=$!
trap 'kill $broker 2>/dev/null; wait $broker 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [[ -s /tmp/demo-broker.ready ]] && break; sleep 0.1; done
url=http://127.0.0.1:5988/drav/cimv2
echo "--- the installation broker"
wbemcli ei "$url:KOLTA_VMpkgInstallationService" || true
echo "--- InstallFromURI of two packages whose descriptors are not there (the job ends in an exception)"
wbemcli cm "$url:KOLTA_VMpkgInstallationService" \
  InstallFromURI.URI="file:///var/tmp/pkgs/fw_a_1.0.xml|file:///var/tmp/pkgs/fw_b_2.1.xml" || true
echo "--- the job status file"
cat /tmp/dravstatDRAV-1.txt 2>/dev/null && echo || echo "(none)"
echo "--- the job"
wbemcli ei "$url:CIM_ConcreteJob" || true
echo "--- ResetCimmon"
wbemcli cm "$url:KOLTA_VMpkgInstallationService" ResetCimmon || true
