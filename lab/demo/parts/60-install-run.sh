#!/usr/bin/env bash
# A whole installation run through the lab broker: three packages fetched over SFTP by the
# file transfer service, installed by the lab build of the provider (a stand-in adapter in
# every adapter row), and the job's statuses as they move.
set -euo pipefail
top="$1"
source "$top/lab/demo/demo_lib.sh"
about "A whole installation run: three packages fetched over SFTP, installed in order by the" \
  "provider's lab build (a stand-in adapter per row), the job followed as a client sees it."
bin="$top/build"
srv=/var/tmp/demo-servers
ft_reg="$bin/lab/lib/NUV_FileTransferService.reg"
mkdir -p /usr/lib/cim /tmp/sfcb /etc/cim/nuv

"$top/lab/vendors/filetransfer/servers" start "$srv" | wrap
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
wrap "    " <<<"$out"
check "accepted: 4096 and a job" grep -q "InstallFromURI: 4096" <<<"$out"
job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
echo "--- the job as it moves: the JobState a client reads, beside the status line"
last=
for _ in $(seq 1 200); do
  now=$(wbemcli gi "$url:CIM_ConcreteJob.InstanceID=\"$job\"" 2>/dev/null |
    sed -n 's/.*JobState=\([0-9]*\),JobStatus="\([^"]*\)".*/\1 \2/p')
  if [[ -n "$now" && "$now" != "$last" ]]; then
    echo "    JobState ${now%% *}, status line (done flag ${now:2:1}):"
    tr '|' '\n' <<<"${now#* }" | sed '1d; /^$/d' | wrap "      "
    last=$now
  fi
  grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt && break
  sleep 0.2
done
check "UEFI firmware and the Brocade driver installed (50)" \
  test "$(grep -o ': 50: ' <<<"$last" | wc -l)" -eq 2
check "the tools package not supported (80, expected: no adapter for its type)" grep -q "tools_9.0: 80: " <<<"$last"
echo "--- every status line the run wrote (the provider's debug log), one package a line"
sed -n 's/^Current result://p' /tmp/dravdebug.txt | while read -r line; do
  echo "    done flag ${line:0:1}:"
  tr '|' '\n' <<<"${line:2}" | sed '/^$/d' | wrap "      "
done
echo "--- what the transfer service was asked"
wrap "    " <"$srv/calls.log" 2>/dev/null || true
echo "--- left behind: marker $(ls /tmp/sfcb/drav.safelock 2>/dev/null || echo none)," \
  "extraction directory $(ls -d /var/tmp/NUV/Kolta/Package 2>/dev/null || echo gone)"
check "the extraction directory removed" test ! -e /var/tmp/NUV/Kolta/Package
echo "--- ResetCimmon"
for _ in $(seq 1 50); do  # the worker gives up the busy state just after its last log line
  out=$(wbemcli cm "$url:KOLTA_VMpkgInstallationService" ResetCimmon 2>&1) || true
  [[ "$out" == *"An installation process is running"* ]] || break
  sleep 0.1
done
wrap "    " <<<"$out"
check "ResetCimmon answers 0" grep -q "ResetCimmon: 0" <<<"$out"
