#!/usr/bin/env bash
# An independent client agrees with ours: wbemcli and the CIM client library (through
# cimc_query) enumerate class names, instance names and instances of the virtual
# controller over HTTP and HTTPS, and print the same lines. Runs inside lab/sandbox --net.
#   wbemcli_agree.sh ORVSIM CIMC_QUERY LAB_PASSWORD
set -uo pipefail
ORVSIM=$1 QUERY=$2 LABPW=$3
SRC=${ORV_SOURCE_DIR:?}
source "$(dirname "$0")/../../support/testlib.sh"

mkdir -p /etc/cim/nuv
install -m 0600 "$SRC/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
"$SRC/lab/tls/make-certs" /tmp/tls --install || exit 1
fixtures=$SRC/lab/fixtures

cat >/tmp/cim.conf <<CONF
[orv]
user = orvadmin
[cim]
listen = 127.0.0.1
cert = /tmp/tls/server.pem
key = /tmp/tls/server.key
classes_dir = $fixtures/cimxml/getclass
[cim.instance]
class = CIM_SoftwareIdentity
keys = InstanceID
InstanceID = string:CIM:fw1
VersionString = string:2.10.4
TargetTypes = string[]:BIOS|ORV2
IsEntity = boolean:TRUE
MajorVersion = uint16:2
ReleaseDate = datetime:20240101120000.000000+000
Caption = string:say "hi" \\ there
Description = string
[cim.instance]
class = NUV_FirmwareIdentity
keys = InstanceID
InstanceID = string:CIM:fw2
VersionString = string:3.0
[cim.instance]
class = CIM_ElementSoftwareIdentity
keys = Antecedent,Dependent
Antecedent = reference:root/cimv2:CIM_SoftwareIdentity.InstanceID="CIM:fw1"
Dependent = reference:root/cimv2:NUV_ManagementController.CreationClassName="NUV_ManagementController",Name="orv"
ElementSoftwareStatus = uint16[]:2|6
CONF
"$ORVSIM" /tmp/cim.conf --ready-file /tmp/cim.ready &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT
for _ in $(seq 1 200); do [[ -s /tmp/cim.ready ]] && break; sleep 0.02; done
[[ -s /tmp/cim.ready ]] || { echo "orvsim did not start"; exit 1; }

pw=$("$LABPW" orvadmin) || exit 1
# agree OP TARGET: both clients, over both schemes, print the same lines.
agree() {
  local op=$1 target=$2 scheme port wb ours
  for scheme in http https; do
    port=5988; [[ $scheme == https ]] && port=5989
    local url="$scheme://orvadmin:$pw@127.0.0.1:$port/$target"
    local nl=(); [[ $op == ei ]] && nl=(-nl)
    wb=$(wbemcli -cacert /tmp/tls/ca.pem "$op" "${nl[@]}" "$url" 2>&1)
    ours=$("$QUERY" --cacert /tmp/tls/ca.pem "$op" "$url" 2>&1)
    if [[ "$wb" != "$ours" ]]; then
      fail "$op $target over $scheme"
      diff <(echo "$wb") <(echo "$ours")
    elif [[ -z "$wb" ]]; then
      fail "$op $target over $scheme: empty answer"
    fi
  done
}

agree ecn root/cimv2
agree ecn root/interop
agree ecn root/cimv2:CIM_LogicalElement
agree ein root/interop:CIM_Namespace
agree ein root/cimv2:CIM_SoftwareIdentity
agree ein root/cimv2:CIM_ElementSoftwareIdentity
agree ei root/cimv2:CIM_SoftwareIdentity
agree ei root/cimv2:CIM_ElementSoftwareIdentity

# Both refuse a certificate from an unknown CA and a wrong password.
wbemcli -cacert /tmp/tls/wrong-ca.pem ecn "https://orvadmin:$pw@127.0.0.1:5989/root/cimv2" >/dev/null 2>&1 &&
  fail "wbemcli accepted a certificate of another CA"
"$QUERY" --cacert /tmp/tls/wrong-ca.pem ecn "https://orvadmin:$pw@127.0.0.1:5989/root/cimv2" >/dev/null 2>&1 &&
  fail "cimc_query accepted a certificate of another CA"
"$QUERY" ecn "http://orvadmin:x$pw@127.0.0.1:5988/root/cimv2" >/dev/null 2>&1 && fail "cimc_query: wrong password accepted"

finish "wbemcli and lib/cimc agree"
