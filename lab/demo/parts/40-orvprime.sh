#!/usr/bin/env bash
# orvprime asks the lab broker's pass-through provider for the staged schema, over HTTPS
# on the shipped port with the lab CA as broker_ca_file; the provider's record shows both
# requests.
set -euo pipefail
top="$1"
source "$top/lab/demo/demo_lib.sh"
about "orvprime asks the broker (HTTPS, the lab CA as broker_ca_file) to take the staged schema" \
  "into use: one enumeration and one GetClass call reach the pass-through provider."
bin="$top/build"
mkdir -p /usr/lib/cim /var/lib/sfcb/registration /etc/cim/nuv
cp "$bin/lab/lib/liborvpassthru.so" /usr/lib/cim/
cp "$bin/lab/lib/orvpassthru.reg" /var/lib/sfcb/registration/
install -m 0600 "$top/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
"$top/lab/tls/make-certs" /etc/cim/nuv/lab-tls --install
rm -f /tmp/orvpassthru.calls /tmp/demo-broker.ready
"$bin/lab/bin/cimbroker" --port 5989 --tls-cert /etc/cim/nuv/lab-tls/broker.pem \
  --tls-key /etc/cim/nuv/lab-tls/broker.key --regdir /var/lib/sfcb/registration \
  --user quietbrokerkey_ZX90 --password quietbrokerkey_ZX90 --ready-file /tmp/demo-broker.ready \
  >/tmp/demo-broker.log 2>&1 &
broker=$!
trap 'kill $broker 2>/dev/null; wait $broker 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [[ -s /tmp/demo-broker.ready ]] && break; sleep 0.1; done
echo "--- orvprime (its standard output; the rest goes to the system log)"
"$bin/bin/orvprime"
echo "--- what the pass-through provider was asked"
wrap "    " </tmp/orvpassthru.calls
check "the enumeration of NUV_Concrete" grep -q "EnumInstanceNames nuv/cimv2 NUV_Concrete" /tmp/orvpassthru.calls
check "GetClass for /nuv/orv0/cimv2" grep -q "InvokeMethod GetClass .*namespace=/nuv/orv0/cimv2" /tmp/orvpassthru.calls
kill $broker; wait $broker 2>/dev/null || true
trap - EXIT
echo "--- orvprime with no broker: \"cim connect failed\" (expected), exit status 0"
out=$("$bin/bin/orvprime") && rc=0 || rc=$?
echo "    $out"
check "exit 0 with \"cim connect failed\"" test "$rc" -eq 0 -a "$out" = "cim connect failed"
rm -f /var/lib/sfcb/registration/orvpassthru.reg
