#!/usr/bin/env bash
# Whole installation runs through the lab broker, driven by wbemcli as a user would: the
# lab build of the provider (a stand-in adapter in place of every vendor adapter, logging
# each call to /tmp/lab_adapter.log), the job library, and the file transfer service.
# Each run is checked by the status lines it wrote (the debug log keeps every one), the
# adapter calls, the transfer service's calls, the marker file and the clean-up.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
LAB_DRAV="$1"
REG="$ORV_SOURCE_DIR/provider/reg/drav_installer.reg"
JOB_REG="$LABLIB/concretejob.reg"
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
UNZIP=/var/tmp/NUV/Kolta/Package
mkdir -p /tmp/sfcb

# descriptor FILE ID NAME TYPE CATEGORY: a package descriptor whose payload is ID.bin
descriptor() {
  local p
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<INSTANCE CLASSNAME="NUV_SoftwarePackage">'
    for p in "Name string $3" "type uint16 $4" "category string $5" "payload string $2.bin" \
      "identificationCode string $2"; do
      read -r name type value <<<"$p"
      printf '  <PROPERTY NAME="%s" TYPE="%s">\n    <VALUE>%s</VALUE>\n  </PROPERTY>\n' \
        "$name" "$type" "$value"
    done
    echo '</INSTANCE>'
  } >"$1"
}

# three_packages DIR: a (Brocade, installs second), b (type 3: not supported), c (UEFI,
# installs first), each with a payload
three_packages() {
  mkdir -p "$1"
  descriptor "$1/a.xml" a "Brocade 16G FC HBA" 1 Fibre
  descriptor "$1/b.xml" b "Brocade 8G FC HBA" 3 Fibre
  descriptor "$1/c.xml" c "System UEFI" 1 UEFI
  for p in a b c; do echo "payload $p" >"$1/$p.bin"; done
}

runs=0
# install URI-LIST: starts a request and waits for its worker to end; $job is its job
install() {
  : >/tmp/dravdebug.txt
  : >/tmp/lab_adapter.log
  local out i
  out=$(wbemcli cm "$SVC" InstallFromURI.URI="$1" 2>&1)
  job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
  [[ "$out" == *"InstallFromURI: 4096"* && -n "$job" ]] || { fail "request $1: $out"; return 1; }
  for i in $(seq 1 200); do
    grep -q "asyncInstallAllPkgs finish." /tmp/dravdebug.txt && return 0
    sleep 0.1
  done
  fail "the run of $1 did not end"
  return 1
}

# The status lines the run wrote, one per update, without the initial one.
status_lines() { sed -n 's/^Current result://p' /tmp/dravdebug.txt; }
final_status() { cat "/tmp/dravstat$job.txt" 2>/dev/null; }
adapter_calls() { cut -d' ' -f1-3 /tmp/lab_adapter.log; }

install_provider "$LAB_DRAV" "$LABLIB/libconcretejob.so" "$LABLIB/libunzipfile.so"

# --- without a transfer service: the file scheme needs none
start_broker "$REG" "$JOB_REG" || exit 1
three_packages /var/tmp/updates
rm -f /tmp/sfcb/drav.safelock
install "file:///var/tmp/updates/a.xml|file:///var/tmp/updates/b.xml|file:///var/tmp/updates/c.xml"
I="Package Initialization finished successfully"
R="Lab Package installation is running."
S="Package installation successfully."
expect "file run: status after each step" "$(printf '%s\n' \
  "0|a: 0: $I|b: 0: $I|c: 62: $R|" \
  "1|a: 0: $I|b: 0: $I|c: 50: $S|" \
  "0|a: 62: $R|b: 0: $I|c: 50: $S|" \
  "0|a: 50: $S|b: 0: $I|c: 50: $S|" \
  "0|a: 50: $S|b: 80: This package is not supported by current DRAV provider.|c: 50: $S|")" \
  "$(status_lines)"
expect "file run: the status file holds the last line" \
  "0|a: 50: $S|b: 80: This package is not supported by current DRAV provider.|c: 50: $S|" \
  "$(final_status)"
expect "file run: adapters in order, with the caller's payloads" \
  "$(printf '%s\n' "installESWPkg 2 c file:///var/tmp/updates/c.bin" \
    "installBrocadePkg 0 a file:///var/tmp/updates/a.bin")" "$(cat /tmp/lab_adapter.log)"
out=$(wbemcli gi "$URL:CIM_ConcreteJob.InstanceID=\"$job\"" 2>&1)
expect "file run: job completed" "JobState=7" "$out"
[[ -e /tmp/sfcb/drav.safelock ]] && pass "file run: marker file made" || fail "no marker file"
[[ ! -e $UNZIP ]] && pass "file run: extraction directory gone" || fail "extraction directory left"
left=$(cd /var/tmp/updates && ls | tr '\n' ' ')
expect "file run: the caller's files stay" "a.bin a.xml b.bin b.xml c.bin c.xml" "$left"
expect_not "file run: nothing asked of a transfer service" "DeleteTransferredFile" \
  "$(cat /tmp/cimbroker.out)"

# An ftp:// request goes to the hypervisor adapter's row; nothing is fetched or deleted.
install "ftp://10.0.0.9/bundles/esxi-update.zip"
expect "ftp run: the hypervisor adapter" "installVMPkg 0" "$(adapter_calls)"
expect "ftp run: installed" "1|esxi-update: 50: $S|" "$(final_status)"
expect_not "ftp run: no transfer service call" "NUV_FileTransferService" "$(cat /tmp/cimbroker.out)"

# A tftp request while no transfer service is registered: 16 with the broker's text for
# every package, nothing installed, and the provider takes the next request.
install "tftp://127.0.0.1/pkgs/a.xml|tftp://127.0.0.1/pkgs/c.xml"
expect "no service: the broker's text" \
  "a: 16: Package download error message: namespace nuv/cimv2 is not served here|c: 16: Package download error message: namespace nuv/cimv2 is not served here|" \
  "$(final_status)"
[[ ! -s /tmp/lab_adapter.log ]] && pass "no service: no adapter called" \
  || fail "no service: adapters called: $(adapter_calls)"
install "file:///var/tmp/updates/c.xml"
expect "no service: the next request installs" "1|c: 50: $S|" "$(final_status)"

out=$(wbemcli cm "$SVC" ResetCimmon 2>&1)
expect "ResetCimmon" "ResetCimmon: 0" "$out"
[[ ! -e /tmp/sfcb/drav.safelock ]] && pass "ResetCimmon removed the marker" || fail "marker left"
finish
