#!/usr/bin/env bash
# Whole-package installs end to end, driven by wbemcli through the lab broker with the
# real adapters and the real 10-second poll interval: a Broadcom and an LSI package go to
# their update services as unpacked directories; an "ftp://" request hands the bundle's
# metadata.zip to the hypervisor's service, which fetches it from an FTP server; a
# controller firmware package goes through the pass-through provider to orvsim, whose job
# phases show in the installation job until the controller reports the new version.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
DRAV_LIB="$1"
LAB_PASSWORD="$2"
PY=/usr/bin/python3
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
UPD=/var/tmp/updates
mkdir -p /tmp/sfcb /etc/cim/lab /etc/cim/nuv "$UPD" /var/tmp/srv/bundle
install -m 0600 "$ORV_SOURCE_DIR/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
servers=()
at_finish() {
  stop_broker
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
}

install_provider "$DRAV_LIB" "$LABLIB/libunzipfile.so" "$LABLIB/libconcretejob.so" \
  "$LABLIB/liblabfacade.so" "$LABLIB/liblabesxiupdate.so" "$LABLIB/liborvpassthru.so"

# The controller, and the pass-through provider's way to it.
cat >/tmp/orv-fw.conf <<SC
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
[firmware]
statuses = Initialization; updating firmware; Process Completed
SC
"$ORV_BINARY_DIR/lab/bin/orvsim" /tmp/orv-fw.conf --ready-file /tmp/orvsim.ready >/tmp/orvsim.out 2>&1 &
servers+=($!)
"$LAB_PASSWORD" orvadmin >/etc/cim/lab/orv.pw
printf '[orv]\nurl = http://127.0.0.1:15988\nuser = orvadmin\npassword_file = /etc/cim/lab/orv.pw\n' \
  >/etc/cim/lab/passthru.conf
# The hypervisor bundle on an FTP server; its log shows what was fetched.
"$PY" -c 'import zipfile; zipfile.ZipFile("/var/tmp/srv/bundle/metadata.zip", "w").writestr("vmware.xml", "<bulletins/>")'
"$PY" -m pyftpdlib -i 127.0.0.1 -p 18021 -d /var/tmp/srv >/tmp/ftp.log 2>&1 &
servers+=($!)
for i in $(seq 1 100); do
  [[ -s /tmp/orvsim.ready ]] && (exec 3<>/dev/tcp/127.0.0.1/18021) 2>/dev/null && break
  sleep 0.1
done

start_broker "$ORV_SOURCE_DIR/provider/reg/drav_installer.reg" "$LABLIB/concretejob.reg" \
  "$LABLIB/facade.reg" "$LABLIB/esxi_update.reg" "$LABLIB/orvpassthru.reg" \
  -- --classes "$ORV_SOURCE_DIR/lab/vendors/classes" || exit 1

# run URI: one request; waits for its worker to end while collecting the job's statuses.
run() {
  : >/tmp/dravdebug.txt
  seen=
  local out i s
  out=$(wbemcli cm "$SVC" InstallFromURI.URI="$1" 2>&1)
  job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
  [[ "$out" == *"InstallFromURI: 4096"* && -n "$job" ]] || { fail "request $1: $out"; return 1; }
  for i in $(seq 1 600); do
    s=$(wbemcli ei "$URL:CIM_ConcreteJob" 2>/dev/null | grep -o "JobStatus=\"[^\"]*\"" | tail -1)
    [[ -n "$s" && "$seen" != *"$s"* ]] && seen+="$s;"
    grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt && break
    sleep 0.5
  done
  final=$(cat "/tmp/dravstat$job.txt" 2>/dev/null)
}

# --- Broadcom and LSI
"$PY" -c 'import zipfile; z = zipfile.ZipFile("/var/tmp/updates/nx.bin", "w"); z.writestr("image/payload.xml", "<p/>"); z.writestr("image/nx.fw", "fw")'
descriptor "$UPD/nx.xml" nx "Broadcom NetXtreme E" 1 Network
run "file://$UPD/nx.xml"
expect "Broadcom installs" "nx: 50: Package installation successfully.|" "$final"
expect "the service got the unpacked package" "URI=/var/tmp/NUV/Kolta/Package/ files=yes" "$(cat /tmp/brcmfwup.calls)"
expect "completion logged" "InstallBroadcomPkg Completed." "$(cat /tmp/dravdebug.txt)"
[[ ! -e /var/tmp/NUV/Kolta/Package ]] && pass "working directory removed" || fail "working directory left"

cp "$UPD/nx.bin" "$UPD/sas.bin"
descriptor "$UPD/sas.xml" sas "MegaRAID 9460" 1 SAS
printf '[ilfu]\nreturn = 4107\n' >/etc/cim/lab/vendors.conf
run "file://$UPD/sas.xml"
expect "LSI: the path or file does not exist" "sas: 55: The path or file does not exist.|" "$final"
expect "LSI service called" "ILFU_SoftwareInstallationService" "$(cat /tmp/ilfu.calls)"

# --- a hypervisor package from a descriptor that names a payload: the bundle is still the
# metadata.zip beside the descriptor
cp /var/tmp/srv/bundle/metadata.zip "$UPD/metadata.zip"
echo "bundle" >"$UPD/vm.bin"
descriptor "$UPD/vm.xml" vm "VMware ESXi 8.0 U2" 1 Hypervisor
printf '[esxi]\nstatuses = obsolete\n' >/etc/cim/lab/vendors.conf
run "file://$UPD/vm.xml"
expect "bundle beside the descriptor" "URI=file:///var/tmp/updates/metadata.zip " "$(cat /tmp/esxi_update.calls)"
expect "obsolete" "vm: 59: The Updates are obsolete or already installed.|" "$final"

# --- an ftp:// request: the hypervisor's service fetches the bundle itself
: >/etc/cim/lab/vendors.conf
: >/tmp/esxi_update.calls
run "ftp://127.0.0.1:18021/bundle/esxi-8.0.xml"
expect "bundle: scan, update, reboot" 'JobStatus="0|esxi-8.0: 60: Scanning URI for installable packages.|"' "$seen"
expect "bundle: update" "61: Scan of URI Complete and installable packages found. Starting Update.|" "$seen"
expect "bundle installed" "esxi-8.0: 50: Package installation successfully.|" "$final"
expect "the service was pointed at metadata.zip" "URI=ftp://127.0.0.1:18021/bundle/metadata.zip" "$(cat /tmp/esxi_update.calls)"
expect_not "and fetched it" "fetched=error" "$(cat /tmp/esxi_update.calls)"
expect "the real poll interval" "Update time elapses " "$(cat /tmp/dravdebug.txt)"
ftp=$(cat /tmp/ftp.log)
expect "the FTP server served metadata.zip" "RETR /var/tmp/srv/bundle/metadata.zip completed=1" "$ftp"
expect_not "the provider fetched nothing itself" "esxi-8.0.xml" "$ftp"
expect_not "and asked for no deletion" "prepare to delete the bin file." "$(cat /tmp/dravdebug.txt)"

# --- controller firmware, its phases seen in the installation job
printf 'ORVFW 1.52.0\nimage\n' >"$UPD/orvfw.bin"
descriptor "$UPD/orvfw.xml" orvfw "ORV Firmware" 1 ORV
run "file://$UPD/orvfw.xml"
expect "phase Initialization" "orvfw: 62: Initialization and Package installation is running." "$seen"
expect "phase updating" "orvfw: 62: Updating and Package installation is running." "$seen"
expect "firmware installed" "orvfw: 50: Package installation successfully.|" "$final"
out=$(wbemcli ei "http://orvadmin:$(cat /etc/cim/lab/orv.pw)@127.0.0.1:15988/root/cimv2:CIM_SoftwareIdentity" 2>&1)
expect "the controller reports the new version" 'VersionString="1.52.0"' "$out"
finish
