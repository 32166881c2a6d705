#!/usr/bin/env bash
# The lab broker against Debian's wbemcli: registration files, provider
# loading from /usr/lib/cim and a providers directory, Basic login, the
# four operations, up-calls between providers on several broker threads,
# unloading per the providers' cleanup answers, shutdown, and HTTPS with a
# certificate the client checks.
# Runs inside lab/sandbox (private /tmp, /usr/lib/cim, /var/lib/sfcb).
set -u
bin=${ORV_BINARY_DIR:?}
src=${ORV_SOURCE_DIR:?}
broker=$bin/lab/bin/cimbroker
work=/tmp/broker-e2e

source "$(dirname "$0")/../../support/testlib.sh"
# A failed run shows the brokers' logs.
at_finish() {
  [[ $failures -ne 0 ]] || return 0
  echo "--- broker log"; cat "$work/broker.log"
  echo "--- TLS broker log"; cat "$work/tls.log" 2>/dev/null
}
expect_match() {  # expect_match WHAT PATTERN OUTPUT
    if ! grep -qE -- "$2" <<<"$3"; then fail "$1: no /$2/ in: $3"; fi
}

rm -rf "$work"
mkdir -p "$work/providers" /usr/lib/cim /var/lib/sfcb/registration
cp "$bin/tests/lab/broker/lib/libbrokertestprov.so" /usr/lib/cim/
cp "$bin/tests/lab/broker/lib/libbrokertestpeer.so" "$work/providers/"
cat > /var/lib/sfcb/registration/lab.reg <<'REG'
# lab providers
[LAB_Widget]
   provider: LabWidget
   location: brokertestprov
   type: instance method
   namespace: root/lab
[LAB_Peer]
   provider: LabPeer
   location: brokertestpeer
   type: method
   group: peers
   namespace: root/lab
[LAB_Broken]
   provider: LabBroken
   type: instance
   namespace: root/lab
REG
printf 'w1d3!pass\n' > "$work/password"

"$broker" --port 0 --user lab --password-file "$work/password" \
    --providers "$work/providers" --classes "$src/tests/lab/broker/classes" \
    --ready-file "$work/ready" --log "$work/broker.log" --threads 6 &
pid=$!
for _ in $(seq 1 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
[ -s "$work/ready" ] || { echo "FAIL: broker did not start"; cat "$work/broker.log"; exit 1; }
port=$(cat "$work/ready")
url="http://lab:w1d3!pass@localhost:$port/root/lab"

out=$(wbemcli ein "$url:LAB_Widget" 2>&1)
expect_match "enumerate names" 'LAB_Widget.Name="w1"' "$out"
expect_match "enumerate names" 'LAB_Widget.Name="w2"' "$out"

out=$(wbemcli ei "$url:LAB_Widget" 2>&1)
expect_match "enumerate instances (named from the class keys)" 'LAB_Widget.Name="w2" .*Size=20' "$out"
expect_match "enumerate instances (escaped text)" 'Label="a \\"quoted\\" <widget> & more"' "$out"

out=$(wbemcli ei "$url:LAB_Widget" Size 2>&1)
expect_match "property list" 'Size=10' "$out"
if grep -q 'Label=' <<<"$out"; then fail "property list let Label through: $out"; fi

out=$(wbemcli gi "$url:LAB_Widget.Name=\"w2\"" 2>&1)
expect_match "get instance" 'Name="w2",Size=20' "$out"
out=$(wbemcli gi "$url:LAB_Widget.Name=\"nope\"" 2>&1)
expect_match "get missing instance" 'CIM_ERR_NOT_FOUND.*no such widget' "$out"

out=$(wbemcli di "$url:LAB_Widget.Name=\"w1\"" 2>&1) || fail "delete instance: $out"
out=$(wbemcli di "$url:LAB_Widget.Name=\"zz\"" 2>&1)
expect_match "delete missing instance" 'CIM_ERR_NOT_FOUND' "$out"

out=$(wbemcli cm "$url:LAB_Widget.Name=\"w1\"" Echo.Text=hello 2>&1)
expect_match "method call" 'Echo: 0, Echo \(string\): hello' "$out"
out=$(wbemcli cm "$url:LAB_Widget" Fail 2>&1)
expect_match "method failure" 'CIM_ERR_FAILED: widget failure' "$out"
out=$(wbemcli cm "$url:LAB_Widget" Relay.Text=hello 2>&1)
expect_match "up-call to another provider" 'Echo \(string\): HELLO' "$out"
out=$(wbemcli cm "$url:LAB_Widget" Count 2>&1)
expect_match "up-call enumeration" 'Count: 2' "$out"

# 50 concurrent up-calls from provider threads, served by broker threads.
out=$(wbemcli cm "$url:LAB_Widget" Burst.Calls=50 2>&1)
threads=$(sed -n 's/.*Burst: \([0-9]*\).*/\1/p' <<<"$out")
if [ -z "$threads" ] || [ "$threads" -lt 2 ]; then fail "burst served on ${threads:-no} threads: $out"; fi
served=$(grep -c 'call InvokeMethod root/lab:LAB_Peer method=Slow' "$work/broker.log")
[ "$served" -eq 50 ] || fail "burst: $served of 50 calls served"

# An up-call from a provider's own thread after its call returned.
wbemcli cm "$url:LAB_Widget" Background >/dev/null 2>&1
upper_done() { grep -c 'done InvokeMethod root/lab:LAB_Peer method=Upper rc=0' "$work/broker.log"; }
for _ in $(seq 1 100); do [ "$(upper_done)" -ge 2 ] && break; sleep 0.05; done
[ "$(upper_done)" -ge 2 ] || fail "background up-call not served"

out=$(wbemcli ein "http://lab:wrong@localhost:$port/root/lab:LAB_Widget" 2>&1)
expect_match "wrong password" 'Invalid username/password|401' "$out"
out=$(wbemcli ein "http://localhost:$port/root/lab:LAB_Widget" 2>&1)
expect_match "no login" 'Username/password required' "$out"
out=$(wbemcli ein "$url:LAB_Nothing" 2>&1)
expect_match "unregistered class" 'CIM_ERR_INVALID_CLASS' "$out"
out=$(wbemcli ein "http://lab:w1d3!pass@localhost:$port/root/other:LAB_Widget" 2>&1)
expect_match "unknown namespace" 'CIM_ERR_INVALID_NAMESPACE' "$out"
grep -q 'entry \[LAB_Broken\] has no location line' "$work/broker.log" || fail "bad entry not reported"
if grep -q 'w1d3!pass' "$work/broker.log"; then fail "password in the log"; fi

# Unloading follows the cleanup answers: 51 keeps the peer for good,
# while the widget provider (answering OK) goes.
wbemcli cm "$url:LAB_Peer" SetUnload.Answer=51 >/dev/null 2>&1
kill -USR1 "$pid"
for _ in $(seq 1 100); do grep -q 'unloaded /usr/lib/cim/libbrokertestprov.so' "$work/broker.log" && break; sleep 0.05; done
grep -q 'unloaded /usr/lib/cim/libbrokertestprov.so' "$work/broker.log" || fail "idle widget library not unloaded"
grep -q 'cleanup MethodMI of LabPeer: rc=51' "$work/broker.log" || fail "peer not asked"
if grep -q 'unloaded .*libbrokertestpeer.so' "$work/broker.log"; then fail "peer unloaded despite NEVER_UNLOAD"; fi
# The widget library loads again on demand.
out=$(wbemcli cm "$url:LAB_Widget.Name=\"w1\"" Echo.Text=again 2>&1)
expect_match "reload after unload" 'Echo \(string\): again' "$out"
[ "$(grep -c ': loaded /usr/lib/cim/libbrokertestprov.so' "$work/broker.log")" -eq 2 ] || fail "no reload"

kill -TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "broker exit status $rc"
grep -q 'cleanup MethodMI of LabPeer (terminating)' "$work/broker.log" || fail "no terminating cleanup"

# HTTPS: a certificate from a lab CA for localhost; the client checks it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
    -subj "/CN=lab broker CA" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout "$work/srv.key" -out "$work/srv.csr" \
    -subj "/CN=localhost" >/dev/null 2>&1
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$work/ext"
openssl x509 -req -in "$work/srv.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/srv.pem" -days 2 -extfile "$work/ext" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" -days 2 \
    -subj "/CN=unrelated CA" >/dev/null 2>&1
rm -f "$work/ready"
"$broker" --port 0 --tls-cert "$work/srv.pem" --tls-key "$work/srv.key" --user lab \
    --password-file "$work/password" --providers "$work/providers" \
    --ready-file "$work/ready" --log "$work/tls.log" &
pid=$!
for _ in $(seq 1 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
port=$(cat "$work/ready")
surl="https://lab:w1d3!pass@localhost:$port/root/lab"
out=$(wbemcli -cacert "$work/ca.pem" ein "$surl:LAB_Widget" 2>&1)
expect_match "https with the lab CA" 'LAB_Widget.Name="w2"' "$out"
out=$(wbemcli -cacert "$work/other.pem" ein "$surl:LAB_Widget" 2>&1)
expect_match "https with an unrelated CA" 'certificate' "$out"
out=$(wbemcli -cacert "$work/ca.pem" ein "http://lab:w1d3!pass@localhost:$port/root/lab:LAB_Widget" 2>&1)
if grep -q 'Name="w1"' <<<"$out"; then fail "plain HTTP served on the HTTPS port"; fi
grep -q 'TLS handshake failed' "$work/tls.log" || fail "failed handshake not logged"
kill -TERM "$pid"
wait "$pid" || fail "TLS broker exit status $?"

finish "broker e2e: all checks passed"
