#!/usr/bin/env bash
# A firmware update of the controller, the whole story: orvmirror mirrors the controller's
# schema; a firmware package goes in by InstallFromURI through the lab broker, whose
# pass-through provider hands it to the controller's update service; the installation
# job's statuses move while the controller works through its phases (62 ... 50); the next
# orvmirror start sees the new firmware version and mirrors again.
# ORV_BINARY_DIR names another build tree (default: build/).
set -euo pipefail
top="$1"
bin="${ORV_BINARY_DIR:-$top/build}"
export ORV_SOURCE_DIR="$top" ORV_BINARY_DIR="$bin"
. "$top/tests/orvmirror/mirror_lab.sh"
. "$top/tests/support/broker_lab.sh"
export ORV_CIM_CLASSES="$top/lab/fixtures/cimxml/getclass"
orvmirror="$bin/bin/orvmirror"
state=/etc/cim/nuv/orv_fw_schema
log=/tmp/NUVORVLog.log
url=http://127.0.0.1:$PORT/drav/cimv2

brought_up=0
if ! ip netns list | grep -qw '^orv'; then
  mirror_lab_up >/dev/null
  brought_up=1
fi
trap 'stop_broker; orvsim_stop; [[ $brought_up -eq 1 ]] && "$LABNET" down' EXIT
touch /tmp/NUVORVLOG
rm -rf /tmp/opp "$state" "$log" /var/lib/sfcb/registration

mirror() {
  local rc=0
  orvmirror_run "$orvmirror" || rc=$?
  echo "--- orvmirror: $1 (exit $rc)"
  sed 's/^/    /' "$state"
}

scenario=$(mktemp /tmp/scenario.XXXXXX)
cp "$top/lab/scenarios/mirror-v1.conf" "$scenario"
printf '\n[firmware]\nstatuses = Initialization; Transfering file to ORV; updating firmware; ORV rebooting; Process Completed\n' >>"$scenario"
orvsim_start "$scenario"
mirror "the controller runs firmware 1.20.3: mirrored"
mirror "acknowledged"
mkdir -p /var/lib/sfcb/registration && touch /var/lib/sfcb/registration/vmw_orvpassthru-providerRegister
mirror "registered by the broker: nothing to do"

# The broker side: the installer, the job library and the pass-through provider, which
# reaches the controller's CIM-XML service over the USB link.
install_provider "$bin/provider/libdravinstaller.so" "$bin/lab/lib/libunzipfile.so" \
  "$bin/lab/lib/libconcretejob.so" "$bin/lab/lib/liborvpassthru.so"
mkdir -p /etc/cim/lab /tmp/sfcb /var/tmp/updates
"$bin/tests/lib/cimc/lab_password" orvadmin >/etc/cim/lab/orv.pw
printf '[orv]\nurl = http://169.254.95.118:5988\nuser = orvadmin\npassword_file = /etc/cim/lab/orv.pw\n' \
  >/etc/cim/lab/passthru.conf
start_broker "$top/provider/reg/drav_installer.reg" "$bin/lab/lib/concretejob.reg" \
  "$bin/lab/lib/orvpassthru.reg" -- --classes "$top/lab/vendors/classes"

printf 'ORVFW 1.52.0\n(image)\n' >/var/tmp/updates/orv_fw_1.52.0.bin
descriptor /var/tmp/updates/orv_fw_1.52.0.xml orv_fw_1.52.0 "ORV Firmware 1.52.0" 1 ORV
echo "--- InstallFromURI of the firmware package"
: >/tmp/dravdebug.txt
wbemcli cm "$url:KOLTA_VMpkgInstallationService" InstallFromURI.URI="file:///var/tmp/updates/orv_fw_1.52.0.xml" |
  sed 's/^/    /'
echo "--- the installation job while the controller updates (polled every 10 s)"
last=
for _ in $(seq 1 240); do
  done=0
  grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt 2>/dev/null && done=1
  s=$(wbemcli ei "$url:CIM_ConcreteJob" 2>/dev/null | grep -o 'JobStatus="[^"]*"' | tail -1 || true)
  if [[ -n "$s" && "$s" != "$last" ]]; then
    echo "    $(date +%T) $s"
    last=$s
  fi
  [[ $done -eq 1 ]] && break
  sleep 0.5
done
echo "--- what the controller was asked"
sed 's/^/    /' /tmp/orvsim-firmware.log
stop_broker

mirror "the controller now runs the new firmware: mirrored again"
