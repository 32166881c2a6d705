#!/usr/bin/env bash
# A whole installation run through the lab broker: three packages fetched over SFTP by the
# file transfer service, installed by the lab build of the provider (a stand-in adapter in
# every adapter row), and the job's statuses as they move.
set -euo pipefail
top="$1"
bin="$top/build"
srv=/var/tmp/demo-servers
ft_reg="$bin/lab/lib/NUV_FileTransferService.reg"
mkdir -p /usr/lib/cim /tmp/sfcb /etc/cim/nuv

"$top/lab/vendors/filetransfer/servers" start "$srv"
source "$srv/ports"
cp "$srv/filetransfer.conf" /etc/cim/nuv/filetransfer.conf

# The packages on the SFTP server: firmware (UEFI, installs first), an adapter driver and
# one of a type this provider does not install.
pkgs="$srv/sftp/pkgs"
mkdir -p "$pkgs"
# The descriptor writer of the whole-run tests: descriptor FILE ID NAME TYPE CATEGORY.
ORV_BINARY_DIR="$bin"
ORV_SOURCE_DIR="$top"
source "$top/tests/support/broker_lab.sh"
package() {
  descriptor "$pkgs/$1.xml" "$@"
  head -c 200000 /dev/urandom >"$pkgs/$1.bin"
}
package fw_uefi_2.1 "System UEFI" 1 UEFI
package brcd_fc_7.4 "Brocade 16G FC HBA" 1 Fibre
package tools_9.0 "Brocade HBA tools" 2 Fibre

cp "$bin/tests/provider/labadapter/libdravinstaller.so" "$bin/lab/lib/libconcretejob.so" \
  "$bin/lab/lib/libunzipfile.so" "$bin/lab/lib/lib$(sed -n 's/^ *location: *//p' "$ft_reg").so" \
  /usr/lib/cim/
echo "delay_ms 800" >/tmp/lab_adapter.conf
rm -f /tmp/sfcb/drav.safelock
trap 'stop_broker; "$top/lab/vendors/filetransfer/servers" stop "$srv"; rm -f /tmp/lab_adapter.conf' EXIT
start_broker "$top/provider/reg/drav_installer.reg" "$bin/lab/lib/concretejob.reg" "$ft_reg"

url=http://127.0.0.1:5988/drav/cimv2
base="sftp://127.0.0.1:$SFTP_PORT$pkgs"
echo "--- InstallFromURI of three packages over SFTP"
: >/tmp/dravdebug.txt
out=$(wbemcli cm "$url:KOLTA_VMpkgInstallationService" \
  InstallFromURI.URI="$base/fw_uefi_2.1.xml|$base/brcd_fc_7.4.xml|$base/tools_9.0.xml")
echo "$out"
job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
echo "--- the job's status as it moves"
last=
for _ in $(seq 1 200); do
  now=$(wbemcli gi "$url:CIM_ConcreteJob.InstanceID=\"$job\"" 2>/dev/null |
    sed -n 's/.*JobState=\([0-9]*\),JobStatus="\([^"]*\)".*/JobState \1: \2/p')
  [[ -n "$now" && "$now" != "$last" ]] && echo "$now" && last=$now
  grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt && break
  sleep 0.2
done
echo "--- every status line the run wrote"
sed -n 's/^Current result://p' /tmp/dravdebug.txt
echo "--- what the transfer service was asked"
cut -c1-160 "$srv/calls.log" 2>/dev/null || true
echo "--- left behind: marker $(ls /tmp/sfcb/drav.safelock 2>/dev/null || echo none)," \
  "extraction directory $(ls -d /var/tmp/NUV/Kolta/Package 2>/dev/null || echo gone)"
echo "--- ResetCimmon"
for _ in $(seq 1 50); do  # the worker gives up the busy state just after its last log line
  out=$(wbemcli cm "$url:KOLTA_VMpkgInstallationService" ResetCimmon 2>&1) || true
  [[ "$out" == *"An installation process is running"* ]] || break
  sleep 0.1
done
echo "$out"
