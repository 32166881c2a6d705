#!/usr/bin/env bash
# NUV_FileTransferService in the lab broker, driven by Debian's wbemcli, against the lab's
# TFTP (in.tftpd) and SFTP (sshd) servers: files land in the store with their bytes, every
# answer of the transfer methods, the store's refusals (names out of the store, links), a
# host key that the known-hosts file does not name, the forced answers of a scenario, and
# DeleteTransferredFile inside and outside the store.
# Runs inside lab/sandbox --net --tmpfs /run/sshd (private /tmp, /var/tmp, /etc/cim).
set -uo pipefail
source "$(dirname "$0")/../../../support/broker_lab.sh"
bin=$ORV_BINARY_DIR
src=$ORV_SOURCE_DIR
srv=/tmp/ft
store=/var/tmp/filestore
SVC="http://127.0.0.1:$PORT/nuv/cimv2:NUV_FileTransferService"

same() { if cmp -s "$2" "$3"; then pass "$1"; else fail "$1: $3 differs from $2"; fi; }
absent() { if [[ ! -e "$2" && ! -L "$2" ]]; then pass "$1"; else fail "$1: $2 exists"; fi; }

# finish and die stop the broker and the servers.
at_finish() {
  stop_broker
  "$src/lab/vendors/filetransfer/servers" stop "$srv"
}

# tftp NAME / sftp NAME / del URI [extra]: one call, wbemcli's answer
tftp() { wbemcli cm "$SVC" "TransferViaTFTP.SourceURI=\"tftp://127.0.0.1:6969/$1\",TransferOptions=0,BlockSize=${2:-2048}" 2>&1; }
sftp() { wbemcli cm "$SVC" "TransferViaURL.SourceURI=\"sftp://127.0.0.1:2222$1\",TransferOptions=0,BlockSize=2048" 2>&1; }
del() { wbemcli cm "$SVC" "DeleteTransferredFile.FileURI=\"$1\"" 2>&1; }

"$src/lab/vendors/filetransfer/servers" start "$srv" >/dev/null || die "the servers did not start"
head -c 200000 /dev/urandom >"$srv/tftp/a.bin"
mkdir -p "$srv/sftp/pkg"
head -c 3000 /dev/urandom >"$srv/tftp/b.xml"
for d in sub force0 force5 nodest numdest; do mkdir -p "$srv/tftp/$d"; done
cp "$srv/tftp/b.xml" "$srv/tftp/sub/b.xml"
cp "$srv/tftp/b.xml" "$srv/tftp/force5/late.bin"
cp "$srv/tftp/b.xml" "$srv/tftp/force0/z.bin"
cp "$srv/tftp/b.xml" "$srv/tftp/nodest/a.bin"
cp "$srv/tftp/b.xml" "$srv/tftp/numdest/a.bin"
head -c 70000 /dev/urandom >"$srv/sftp/pkg/c.bin"
chmod -R a+rX "$srv/tftp" "$srv/sftp"

settings=/etc/cim/nuv/filetransfer.conf
mkdir -p /etc/cim/nuv
{ cat "$srv/filetransfer.conf"; echo "connect_timeout_s = 2"; echo "timeout_s = 20"; } >"$settings"
log=$srv/calls.log

start_broker "$LABLIB/NUV_FileTransferService.reg" -- --providers "$LABLIB" \
  --classes "$src/lab/vendors/filetransfer/classes" || die "no broker"

# --- fetches that land
out=$(tftp a.bin)
expect "TFTP answer" "TransferViaTFTP: 0" "$out"
expect "TFTP destination" "DestinationURI (string): file://$store/a.bin" "$out"
same "TFTP bytes" "$srv/tftp/a.bin" "$store/a.bin"
out=$(tftp sub/b.xml 512)
expect "TFTP into a directory, block size 512" "DestinationURI (string): file://$store/sub/b.xml" "$out"
same "TFTP bytes in a directory" "$srv/tftp/sub/b.xml" "$store/sub/b.xml"
out=$(sftp "$srv/sftp/pkg/c.bin")
expect "SFTP answer" "TransferViaURL: 0" "$out"
expect "SFTP destination" "DestinationURI (string): file://$store$srv/sftp/pkg/c.bin" "$out"
same "SFTP bytes" "$srv/sftp/pkg/c.bin" "$store$srv/sftp/pkg/c.bin"
grep -q "^TransferViaTFTP SourceURI=\"tftp://127.0.0.1:6969/a.bin\" TransferOptions={0} BlockSize=2048 -> 0 DestinationURI=\"file://$store/a.bin\"$" "$log" &&
  pass "call log line" || fail "call log: $(head -3 "$log")"

# --- failures: nothing lands
while IFS='|' read -r what call arg want; do
  out=$($call "$arg")
  expect "$what" "$want" "$out"
  [[ "$out" != *DestinationURI* ]] || fail "$what: a destination was answered"
done <<'CASES'
TFTP file missing|tftp|none.bin|TransferViaTFTP: 1
SFTP file missing|sftp|/tmp/ft/sftp/none.bin|TransferViaURL: 1
parent segment|tftp|../../etc/passwd|TransferViaTFTP: 3
encoded parent segment|tftp|sub/%2e%2e/%2E%2E/x|TransferViaTFTP: 3
encoded slash|tftp|a%2F..%2F..%2Fx|TransferViaTFTP: 3
NUL in the name|tftp|a.bin%00.xml|TransferViaTFTP: 3
line feed in the name|tftp|a%0Ab.bin|TransferViaTFTP: 3
no file name|tftp||TransferViaTFTP: 3
CASES
absent "nothing outside the store" /var/tmp/etc
out=$(wbemcli cm "$SVC" 'TransferViaTFTP.SourceURI="sftp://127.0.0.1:2222/tmp/ft/sftp/pkg/c.bin",TransferOptions=0,BlockSize=2048' 2>&1)
expect "TFTP method with an sftp URI" "TransferViaTFTP: 3" "$out"
out=$(wbemcli cm "$SVC" 'TransferViaURL.SourceURI="http://127.0.0.1/x",TransferOptions=0,BlockSize=2048' 2>&1)
expect "URL method with an http URI" "TransferViaURL: 3" "$out"
out=$(wbemcli cm "$SVC" 'TransferViaTFTP.TransferOptions=0,BlockSize=2048' 2>&1)
expect "no SourceURI" "TransferViaTFTP: 3" "$out"
grep -q 'SourceURI="tftp://127.0.0.1:6969/a%0Ab.bin"' "$log" && pass "call log keeps the name as sent" ||
  fail "call log: $(grep a%0A "$log")"

# A link in the store is not followed.
mkdir -p /tmp/outside
ln -s /tmp/outside "$store/evil"
out=$(tftp evil/a.bin)
expect "link in the store" "TransferViaTFTP: 3" "$out"
absent "nothing through the link" /tmp/outside/a.bin
rm "$store/evil"

# A TFTP server that does not answer.
out=$(wbemcli cm "$SVC" 'TransferViaTFTP.SourceURI="tftp://127.0.0.1:6999/a.bin",TransferOptions=0,BlockSize=2048' 2>&1)
expect "TFTP time-out" "TransferViaTFTP: 2" "$out"

# No space in the store: nothing is left of the partial file.
mount -t tmpfs -o size=64k lab-small "$store"
out=$(tftp a.bin)
expect "store without space" "TransferViaTFTP: 4" "$out"
[[ -z "$(ls -A "$store")" ]] && pass "no partial file left" || fail "left: $(ls -A "$store")"
umount "$store"

# A host key that the known-hosts file does not name is refused.
ssh-keygen -q -t ecdsa -N "" -f /tmp/other_host_key
echo "[127.0.0.1]:2222 $(cut -d' ' -f1,2 /tmp/other_host_key.pub)" >/tmp/other_known_hosts
sed -i "s|^sftp_known_hosts = .*|sftp_known_hosts = /tmp/other_known_hosts|" "$settings"
out=$(sftp "$srv/sftp/pkg/c.bin")
expect "host key mismatch" "TransferViaURL: 1" "$out"
grep -q "TransferViaURL .* -> 1 .*" "$log" && pass "mismatch recorded" || fail "no mismatch line"
sed -i "s|^sftp_known_hosts = .*|sftp_known_hosts = $srv/ssh/known_hosts|" "$settings"

# --- answers forced by a scenario
echo "scenario = $src/lab/scenarios/filetransfer-forced.conf" >>"$settings"
rm -rf "$store"
while IFS='|' read -r what arg want dest; do
  out=$(tftp "$arg")
  expect "$what" "$want" "$out"
  if [[ -n "$dest" ]]; then expect "$what: destination" "$dest" "$out"; fi
  if [[ -z "$dest" && "$out" == *DestinationURI* ]]; then fail "$what: a destination was answered"; fi
done <<CASES
forced 0 lands|force0/z.bin|TransferViaTFTP: 0|DestinationURI (string): file://$store/force0/z.bin
forced 1|force1/a.bin|TransferViaTFTP: 1|
forced 2|force2/a.bin|TransferViaTFTP: 2|
forced 3|force3/a.bin|TransferViaTFTP: 3|
forced 4|force4/a.bin|TransferViaTFTP: 4|
forced 5 answers at once|force5/late.bin|TransferViaTFTP: 5|DestinationURI (string): file://$store/force5/late.bin
answer outside the table|force7/a.bin|TransferViaTFTP: 7|
no destination|nodest/a.bin|TransferViaTFTP: 0|
destination not a string|numdest/a.bin|TransferViaTFTP: 0|DestinationURI (uint32): 0
CASES
same "forced 0 lands the file" "$srv/tftp/force0/z.bin" "$store/force0/z.bin"
absent "forced 1 fetches nothing" "$store/force1"
absent "forced 5 answers before the file lands" "$store/force5/late.bin"
for _ in $(seq 1 100); do [[ -e "$store/force5/late.bin" ]] && break; sleep 0.1; done
same "forced 5 lands in the background" "$srv/tftp/force5/late.bin" "$store/force5/late.bin"
grep -q '^background TransferViaTFTP SourceURI="tftp://127.0.0.1:6969/force5/late.bin" -> 0$' "$log" &&
  pass "background landing recorded" || fail "no background line"
out=$(tftp brokererr/a.bin)
expect "broker error" "CIM_ERR_FAILED: transfer service unavailable" "$out"
out=$(sftp "/brokererr/c.bin")
expect "broker error for SFTP" "CIM_ERR_FAILED: transfer service unavailable" "$out"
sed -i '/^scenario = /d' "$settings"

# --- deleting
tftp a.bin >/dev/null
tftp sub/b.xml >/dev/null
out=$(del "file://$store/a.bin")
expect "delete a landed file" "DeleteTransferredFile: 0" "$out"
absent "landed file removed" "$store/a.bin"
out=$(del "file://$store/a.bin")
expect "delete it again" "DeleteTransferredFile: 1" "$out"
out=$(del "file://$store/sub/b.xml")
expect "delete in a directory" "DeleteTransferredFile: 0" "$out"
absent "emptied directory removed" "$store/sub"
ln -s "$srv/tftp/a.bin" "$store/link.bin"
mkdir -p "$store/dir.bin"
while IFS='|' read -r what uri; do
  out=$(del "$uri")
  expect "$what refused" "DeleteTransferredFile: 3" "$out"
done <<CASES
file outside the store|file://$srv/tftp/a.bin
parent segments|file://$store/../../../tmp/ft/tftp/a.bin
the store itself|file://$store
a link in the store|file://$store/link.bin
a directory in the store|file://$store/dir.bin
not a file URI|$srv/tftp/a.bin
CASES
[[ -f "$srv/tftp/a.bin" && -L "$store/link.bin" && -d "$store/dir.bin" ]] && pass "nothing removed" ||
  fail "something was removed"

finish
