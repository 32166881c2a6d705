#!/usr/bin/env bash
# The lab's update services through the lab broker, driven by wbemcli: the Broadcom and
# LSI services look at the directory they are given, the hypervisor's service fetches the
# bundle metadata over HTTP and FTP and runs its job, and the controller's service,
# reached through the pass-through provider, fetches its image, runs its phases and then
# shows the new version on the bank it was asked to update.
set -uo pipefail
source "$ORV_SOURCE_DIR/tests/support/broker_lab.sh"
LAB_PASSWORD="$1"
PY=/usr/bin/python3
ORVSIM="$ORV_BINARY_DIR/lab/bin/orvsim"
mkdir -p /etc/cim/lab /etc/cim/nuv /var/tmp/NUV/Kolta/Package /srv/bundle
install -m 0600 "$ORV_SOURCE_DIR/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
install_provider "$LABLIB/liblabfacade.so" "$LABLIB/liblabesxiupdate.so" "$LABLIB/liborvpassthru.so"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; }
trap cleanup EXIT

# --- Broadcom and LSI: the directory as it is handed over
start_broker "$LABLIB/facade.reg" -- --classes "$ORV_SOURCE_DIR/lab/vendors/classes" || exit 1
BRCM='http://127.0.0.1:5988/brcmfwup/cimv2:BRCMFWUP_SoftwareInstallationService.CreationClassName="BRCMFWUP_SoftwareInstallationService",Name="BRCMFWUPSoftwareInstallationService",SystemCreationClassName="BRCMFWUP Provider",SystemName="Management Controller"'
ILFU='http://127.0.0.1:5988/ilfu/cimv2:ILFU_SoftwareInstallationService.CreationClassName="ILFU_SoftwareInstallationService",Name="ILFUSoftwareInstallationService",SystemCreationClassName="ILFU Provider",SystemName="Management Controller"'
out=$(wbemcli cm "$BRCM" InstallFromURI.URI=/var/tmp/NUV/Kolta/Package/ 2>&1)
expect "empty directory: 4107" "InstallFromURI: 4107" "$out"
mkdir -p /var/tmp/NUV/Kolta/Package/image && echo fw >/var/tmp/NUV/Kolta/Package/image/fw.bin
out=$(wbemcli cm "$BRCM" InstallFromURI.URI=/var/tmp/NUV/Kolta/Package/ 2>&1)
expect "unpacked package: 0" "InstallFromURI: 0" "$out"
printf '[ilfu]\nreturn = 4097\n' >/etc/cim/lab/vendors.conf
out=$(wbemcli cm "$ILFU" InstallFromURI.URI=/var/tmp/NUV/Kolta/Package/ 2>&1)
expect "LSI by scenario" "InstallFromURI: 4097" "$out"
printf '[ilfu]\nerror = flash part busy\n' >/etc/cim/lab/vendors.conf
out=$(wbemcli cm "$ILFU" InstallFromURI.URI=/var/tmp/NUV/Kolta/Package/ 2>&1)
expect "LSI failure text" "flash part busy" "$out"
out=$(wbemcli cm "${BRCM/Management Controller/elsewhere}" InstallFromURI.URI=/var/tmp/NUV/Kolta/Package/ 2>&1)
expect "wrong keys refused" "CIM_ERR_NOT_FOUND" "$out"
expect "calls recorded" "URI=/var/tmp/NUV/Kolta/Package/ files=yes" "$(cat /tmp/brcmfwup.calls)"
stop_broker

# --- the controller's update service through the pass-through provider
cat >/tmp/orv-fw.conf <<'SC'
[orv]
[cim]
listen = 127.0.0.1
https = 0
http_port = 15988
[cim.namespace]
name = root/cimv2
[cim.instance]
class = CIM_SoftwareIdentity
keys = InstanceID
InstanceID = string:ORV
VersionString = string:1.20.3
[cim.instance]
class = CIM_SoftwareIdentity
keys = InstanceID
InstanceID = string:ORV-backup
VersionString = string:1.10.0
[firmware]
statuses = Initialization; 0x43|updating firmware; Process Completed
SC
"$ORVSIM" /tmp/orv-fw.conf --ready-file /tmp/orvsim.ready >/tmp/orvsim.out 2>&1 &
pids+=($!)
"$LAB_PASSWORD" orvadmin >/etc/cim/lab/orv.pw
printf '[orv]\nurl = http://127.0.0.1:15988\nuser = orvadmin\npassword_file = /etc/cim/lab/orv.pw\n' >/etc/cim/lab/passthru.conf
for i in $(seq 1 50); do [[ -s /tmp/orvsim.ready ]] && break; sleep 0.1; done
printf 'ORVFW 1.52.0\nimage bytes\n' >/var/tmp/orvfw.bin
echo "not an image" >/var/tmp/other.bin
start_broker "$LABLIB/orvpassthru.reg" -- --classes "$ORV_SOURCE_DIR/lab/vendors/classes" || exit 1
NUV='http://127.0.0.1:5988/nuv/cimv2'
SIS="$NUV:NUV_SoftwareInstallationService.CreationClassName=\"NUV_SoftwareInstallationService\",Name=\"ORVSoftwareInstallatiIonService\",SystemCreationClassName=\"NUV_ManagementController\",SystemName=\"ManagementController\""
out=$(wbemcli ei "$NUV:CIM_ConcreteJob" 2>&1)
expect_not "no job before an update" "JobStatus" "$out"
out=$(wbemcli cm "$SIS" InstallFromURI.URI=file:///var/tmp/other.bin,Update_Operation=0 2>&1)
expect "not an image" "not a firmware image" "$out"
out=$(wbemcli cm "$SIS" InstallFromURI.URI=file:///var/tmp/missing.bin,Update_Operation=0 2>&1)
expect "image that cannot be fetched" "Unable to fetch the firmware image" "$out"
out=$(wbemcli cm "$SIS" InstallFromURI.URI=file:///var/tmp/orvfw.bin,Update_Operation=0 2>&1)
expect "update accepted" "InstallFromURI: 0" "$out"
seen=""
for i in 1 2 3 4; do
  seen+=$(wbemcli ei "$NUV:CIM_ConcreteJob" 2>&1 | grep -o 'JobStatus="[^"]*"')";"
done
expect "phases in order" 'JobStatus="0x0|Initialization";JobStatus="0x43|updating firmware";JobStatus="0x0|Process Completed";JobStatus="0x0|Process Completed";' "$seen"
ORV_IDS="http://orvadmin:$(cat /etc/cim/lab/orv.pw)@127.0.0.1:15988/root/cimv2:CIM_SoftwareIdentity"
out=$(wbemcli ei "$ORV_IDS" 2>&1)
expect "primary bank shows the new version" "1.52.0" "$out"
expect "backup bank unchanged" "1.10.0" "$out"
out=$(wbemcli cm "$SIS" InstallFromURI.URI=file:///var/tmp/orvfw.bin,Update_Operation=1 2>&1)
for i in 1 2 3; do wbemcli ei "$NUV:CIM_ConcreteJob" >/dev/null 2>&1; done
out=$(wbemcli ei "$ORV_IDS" 2>&1)
expect_not "backup bank updated" "1.10.0" "$out"
expect "bank recorded" "bank=backup version=1.52.0" "$(cat /tmp/orvsim-firmware.log)"
expect "forwarded calls recorded" "InvokeMethod InstallFromURI nuv/cimv2 NUV_SoftwareInstallationService" "$(cat /tmp/orvpassthru.calls)"
finish
