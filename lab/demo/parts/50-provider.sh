#!/usr/bin/env bash
# The package installation provider in the lab broker: wbemcli finds the installation
# broker instance, starts an installation job and reads its state back.
set -euo pipefail
top="$1"
source "$top/lab/demo/demo_lib.sh"
about "The installation provider in the lab broker, driven by wbemcli: a request whose package" \
  "descriptors do not exist is accepted (4096), and its job ends in an exception."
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
wbemcli ei "$url:KOLTA_VMpkgInstallationService" 2>&1 | wrap "    " || true
echo "--- InstallFromURI of two packages whose descriptors are not there"
out=$(wbemcli cm "$url:KOLTA_VMpkgInstallationService" \
  InstallFromURI.URI="file:///var/tmp/pkgs/fw_a_1.0.xml|file:///var/tmp/pkgs/fw_b_2.1.xml" 2>&1) || true
wrap "    " <<<"$out"
check "accepted: 4096 and a job" grep -q "InstallFromURI: 4096" <<<"$out"
for _ in $(seq 1 50); do grep -q '^1|' /tmp/dravstatDRAV-1.txt 2>/dev/null && break; sleep 0.1; done
echo "--- the job as a client reads it: \"Pakcage XML can't be opened\" (status 12) is expected"
job=$(wbemcli gi "$url:CIM_ConcreteJob.InstanceID=\"DRAV-1\"" 2>/dev/null |
  sed -n 's/.*JobState=\([0-9]*\),JobStatus="\([^"]*\)".*/\1 \2/p')
status=${job#* }
echo "    JobState ${job%% *}, status line (done flag ${status:0:1}):"
tr '|' '\n' <<<"${status:2}" | sed '/^$/d' | wrap "      "
check "both packages report status 12" test "$(grep -o ': 12: ' <<<"$job" | wc -l)" -eq 2
check "the client sees JobState 10 (exception)" test "${job%% *}" = 10
echo "--- ResetCimmon"
out=$(wbemcli cm "$url:KOLTA_VMpkgInstallationService" ResetCimmon 2>&1) || true
wrap "    " <<<"$out"
check "ResetCimmon answers 0" grep -q "ResetCimmon: 0" <<<"$out"
