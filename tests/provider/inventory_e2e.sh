#!/usr/bin/env bash
# One whole request through the lab broker, driven by wbemcli as a user would: two packages
# of different vendors (QLogic, which needs the Brocade package first, and Brocade) fetched
# over SFTP by the lab's file transfer service, their archives unpacked by libunzipfile.so
# and installed by the real adapters through the lab's vendor providers. Checked: the
# transfers, the order, what each vendor received, the status file, the job state and the
# clean-up.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
DRAV_LIB="$1"
REG="$ORV_SOURCE_DIR/provider/reg/drav_installer.reg"
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
SRV=/var/tmp/labsrv
FT_REG="$LABLIB/NUV_FileTransferService.reg"
mkdir -p /tmp/sfcb /etc/cim/lab /etc/cim/nuv
"$ORV_SOURCE_DIR/lab/vendors/filetransfer/servers" start "$SRV" >/dev/null || die "no file servers"
source "$SRV/ports"
cp "$SRV/filetransfer.conf" /etc/cim/nuv/filetransfer.conf
at_finish() {
  stop_broker
  "$ORV_SOURCE_DIR/lab/vendors/filetransfer/servers" stop "$SRV"
}
UPD="$SRV/sftp/pkgs"
mkdir -p "$UPD"

# descriptor FILE ID NAME PAYLOAD [PREREQ]
descriptor() {
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<INSTANCE CLASSNAME="NUV_SoftwarePackage">'
    printf '  <PROPERTY NAME="%s" TYPE="%s">\n    <VALUE>%s</VALUE>\n  </PROPERTY>\n' \
      Name string "$3" type uint16 1 category string Fibre payload string "$4" \
      identificationCode string "$2"
    if [[ -n "${5:-}" ]]; then
      printf '  <PROPERTY.ARRAY NAME="preReq" TYPE="string">\n    <VALUE.ARRAY>\n'
      printf '      <VALUE>%s</VALUE>\n    </VALUE.ARRAY>\n  </PROPERTY.ARRAY>\n' "$5"
    fi
    echo '</INSTANCE>'
  } >"$1"
}

# archive FILE PAYLOAD DEVICE-KIND: an update archive with payload.xml and one payload
archive() {
  python3 - "$@" <<'PY'
import sys, zipfile
path, payload, kind = sys.argv[1:4]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("image/payload.xml",
               '<?xml version="1.0"?>\n<updateConfiguration version="1.0">\n'
               f'  <payload order="1">{payload}\n'
               f'    <applicability type="device">{kind}</applicability>\n'
               '  </payload>\n</updateConfiguration>\n')
    z.writestr(payload, f"{payload}\n")
PY
}

descriptor "$UPD/qlogic.xml" qlogic_fw "QLogic 8G FC HBA" qlogic.zip brocade_fw
descriptor "$UPD/brocade.xml" brocade_fw "Brocade 16G FC HBA" brocade.zip
archive "$UPD/qlogic.zip" image/fw/ql.bin QLE2562
archive "$UPD/brocade.zip" image/fw/bfa.bin 425

{
  brocade_sections
  cat <<'SC'
[qlogic.instance]
class = QLogicFCHBA_FCPort
keys = DeviceID
DeviceID = qla0_port0
Model = QLE2562
[qlogic.instance]
class = QLogicFCHBA_PortController
keys = CreationClassName DeviceID SystemCreationClassName SystemName
CreationClassName = QLogicFCHBA_PortController
DeviceID = qla0
SystemCreationClassName = QLogicFCHBA_ComputerSystem
SystemName = host1
[qlogic.instance]
class = QLogicFCHBA_SoftwareInstallationService
keys = CreationClassName SystemName Name SystemCreationClassName
CreationClassName = QLogicFCHBA_SoftwareInstallationService
SystemName = host1
Name = FC_SW_INSTALLER
SystemCreationClassName = QLogicFCHBA_ComputerSystem
SC
} >/etc/cim/lab/vendors.conf

install_provider "$DRAV_LIB" "$LABLIB/libunzipfile.so" "$LABLIB/libconcretejob.so" \
  "$LABLIB/lib$(sed -n 's/^ *location: *//p' "$FT_REG").so"
start_broker "$REG" "$LABLIB/concretejob.reg" "$LABLIB/devices.reg" "$FT_REG" -- \
  --providers "$LABLIB" || die "broker did not start"

# install NAME URI-LIST: one request, waited for to its end; $job is its job
install() {
  : >/tmp/dravdebug.txt
  local out i
  out=$(wbemcli cm "$SVC" InstallFromURI.URI="$2" 2>&1)
  job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
  expect "$1: request accepted" "InstallFromURI: 4096" "$out"
  for i in $(seq 1 200); do
    grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt && break
    sleep 0.1
  done
}
job_state() { wbemcli gi "$URL:CIM_ConcreteJob.InstanceID=\"$job\"" 2>&1; }

P="sftp://127.0.0.1:$SFTP_PORT$UPD"
install "two vendors" "$P/qlogic.xml|$P/brocade.xml"

calls=$(cat "$SRV/calls.log" 2>/dev/null)
for f in qlogic.xml brocade.xml qlogic.zip brocade.zip; do
  expect "$f fetched over SFTP" "TransferViaURL SourceURI=\"$P/$f\"" "$calls"
  expect "$f removed from the store again" "file:///var/tmp/filestore$UPD/$f" \
    "$(grep DeleteTransferredFile <<<"$calls")"
done
S="Package installation successfully."
expect "status file: both packages installed" "|qlogic: 50: $S|brocade: 50: $S|" \
  "$(cat "/tmp/dravstat$job.txt" 2>/dev/null)"
order=$(grep -o -E 'InstallBrocadePkg\.|InstallQlgPkg\.' /tmp/dravdebug.txt | tr '\n' ' ')
expect "the prerequisite installs first" "InstallBrocadePkg. InstallQlgPkg. " "$order"
W="file:///var/tmp/NUV/Kolta/Package"
expect "Brocade received its port and payload" \
  "Target=root/brocade:BROCADE_PortController{CreationClassName=BROCADE_PortController,DeviceID=1000,SystemCreationClassName=BROCADE_ComputerSystem,SystemName=host1} URI=$W/image/fw/bfa.bin payload=image/fw/bfa.bin -> 0" \
  "$(grep InstallFromURI /tmp/brocade.calls 2>/dev/null)"
expect "QLogic received its port controller and payload" \
  "Target=qlogic/cimv2:QLogicFCHBA_PortController{CreationClassName=QLogicFCHBA_PortController,DeviceID=qla0,SystemCreationClassName=QLogicFCHBA_ComputerSystem,SystemName=host1} URI=$W/image/fw/ql.bin payload=image/fw/ql.bin -> 0" \
  "$(grep InstallFromURI /tmp/qlogic.calls 2>/dev/null)"
expect "job completed" "JobState=7" "$(job_state)"
[[ ! -e /var/tmp/NUV/Kolta/Package ]] && pass "working directory removed" ||
  fail "working directory left"

# An archive that cannot be unpacked: 55 on its package, no vendor call, the job in exception.
printf 'PK\003\004 cut short' >"$UPD/brocade.zip"
: >/tmp/brocade.calls
install "corrupt archive" "$P/brocade.xml"
expect "corrupt archive: 55 on the package" "1|brocade: 55: The path or file does not exist.|" \
  "$(cat "/tmp/dravstat$job.txt" 2>/dev/null)"
expect_not "corrupt archive: the vendor is not called" "InstallFromURI" "$(cat /tmp/brocade.calls)"
expect "corrupt archive: the job in exception" "JobState=10" "$(job_state)"
finish
