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
source "$top/lab/demo/demo_lib.sh"
about "A firmware update of the controller: mirrored before, installed through the broker and" \
  "the controller's update service phase by phase, mirrored again with the new version."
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
fw_is() { grep -q "SCHEMA_STATE = \"ready\"" "$state" && grep -q "FW_VERSION = \"$1\"" "$state"; }

scenario=$(mktemp /tmp/scenario.XXXXXX)
cp "$top/lab/scenarios/mirror-v1.conf" "$scenario"
printf '\n[firmware]\nstatuses = Initialization; Transfering file to ORV; updating firmware; ORV rebooting; Process Completed\n' >>"$scenario"
orvsim_start "$scenario"
mirror "the controller runs firmware 1.20.3: mirrored"
check "firmware 1.20.3 mirrored" fw_is 1.20.3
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
out=$(wbemcli cm "$url:KOLTA_VMpkgInstallationService" \
  InstallFromURI.URI="file:///var/tmp/updates/orv_fw_1.52.0.xml" 2>&1) || true
wrap "    " <<<"$out"
check "accepted: 4096 and a job" grep -q "InstallFromURI: 4096" <<<"$out"
echo "--- the installation job while the controller updates, as a client reads it"
about "The installer asks the controller for its job every 10 s (its poll interval), so the" \
  "phases come about 10 s apart; the demo reads the job every 0.5 s and shows each change."
last=
state_seen=
for _ in $(seq 1 240); do
  done=0
  grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt 2>/dev/null && done=1
  job=$(wbemcli ei "$url:CIM_ConcreteJob" 2>/dev/null | tail -1 || true)
  s=$(grep -o 'JobStatus="[^"]*"' <<<"$job" || true)
  js=$(grep -o 'JobState=[0-9]*' <<<"$job" || true)
  if [[ -n "$s" && "$js $s" != "$last" ]]; then
    echo "    $(date +%T) JobState ${js#JobState=}"
    echo "      $s"
    last="$js $s"
    state_seen=${js#JobState=}
  fi
  [[ $done -eq 1 ]] && break
  sleep 0.5
done
check "the package installed (status 50)" grep -q ': 50: Package installation successfully' <<<"$last"
check "the client sees JobState 7 (completed) at the end" test "$state_seen" = 7
echo "--- what the controller was asked"
wrap "    " </tmp/orvsim-firmware.log
check "the primary bank runs 1.52.0" grep -q "bank=primary version=1.52.0" /tmp/orvsim-firmware.log
stop_broker

mirror "the controller now runs the new firmware: mirrored again"
check "firmware 1.52.0 mirrored" fw_is 1.52.0
