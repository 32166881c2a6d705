#!/usr/bin/env bash
# orvprime against the lab broker (run with a private /dev, so the system log is ours),
# with the shipped scheme and port (HTTPS on 5989) and the lab CA as broker_ca_file:
# both requests in order with the documented key and argument, both status codes
# reported; a broker that does not know the class (over plain HTTP); a broker certificate
# that is not trusted, and one for another name; no broker at all.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
ORVPRIME="$1"
CALLS=/tmp/orvpassthru.calls
SYSLOG=/tmp/syslog.out
ACCOUNT=(--user quietbrokerkey_ZX90 --password quietbrokerkey_ZX90)
TLS=/tmp/lab-tls
PORT=5989

"$ORV_SOURCE_DIR/lab/tls/make-certs" "$TLS" --install || exit 1
# use_conf SED-ARGS...: the lab settings, edited by sed, as the settings file
use_conf() {
  sed "$@" "$ORV_SOURCE_DIR/lab/etc/orv.conf" >/etc/cim/nuv/orv.conf
  chmod 600 /etc/cim/nuv/orv.conf
}
use_conf -e ''
python3 "$(dirname "$0")/syslog_sink.py" "$SYSLOG" /tmp/syslog.ready &
sink=$!
for i in $(seq 1 50); do [[ -e /tmp/syslog.ready ]] && break; sleep 0.1; done

# run_prime: runs orvprime, leaving its output in $out and its exit status in $rc
run_prime() { : >"$SYSLOG"; rm -f "$CALLS"; out=$("$ORVPRIME" 2>&1); rc=$?; sleep 0.2; log=$(cat "$SYSLOG"); }

# --- the pass-through provider answers
install_provider "$LABLIB/liborvpassthru.so"
start_broker "$LABLIB/orvpassthru.reg" -- "${ACCOUNT[@]}" \
  --tls-cert "$TLS/broker.pem" --tls-key "$TLS/broker.key" || exit 1
run_prime
[[ $rc -eq 0 ]] && pass "exit status 0" || fail "exit status $rc"
expect "object path message" $'newCMPIObjectPath \n' "$out"$'\n'
[[ "$out" =~ [0-9]+:\ enumInstanceNames\ begin ]] && pass "enumeration begins" || fail "no begin line in [$out]"
[[ "$out" =~ [0-9]+:\ enumInstanceNames\ end\ \ 0,\ \  ]] && pass "enumeration status 0" || fail "no end line in [$out]"
[[ "$log" =~ \<11\>.*[0-9]+:\ enumInstanceNames\ begin ]] && pass "log: enumeration (priority error)" || fail "log [$log]"
[[ "$log" =~ [0-9]+:\ invoke\ method\ \ begin ]] && pass "log: invoke begins" || fail "log [$log]"
[[ "$log" =~ [0-9]+:\ invodke\ methos\ end\ 0, ]] && pass "log: invoke status 0" || fail "log [$log]"
calls=$(cat "$CALLS" 2>/dev/null)
want=$'EnumInstanceNames nuv/cimv2 NUV_Concrete\nInvokeMethod GetClass nuv/cimv2 NUV_Concrete Name=GetCALSS TEST namespace=/nuv/orv0/cimv2'
[[ "$calls" == "$want" ]] && pass "both requests in order" || fail "calls were [$calls]"
expect_not "no password in the log" "quietbrokerkey" "$log$out"
expect_not "no certificate complaint" "verified" "$log"
stop_broker

# --- a broker that does not know NUV_Concrete, over plain HTTP: both requests still made
# and reported
use_conf -e 's/^broker_scheme = .*/broker_scheme = http/' -e 's/^broker_port = .*/broker_port = 5988/'
PORT=5988 start_broker -- "${ACCOUNT[@]}" || exit 1
run_prime
[[ $rc -eq 0 ]] && pass "unknown class: exit 0" || fail "unknown class: exit $rc"
[[ "$out" =~ enumInstanceNames\ end\ \ ([0-9]+), ]] && [[ ${BASH_REMATCH[1]} -ne 0 ]] \
  && pass "unknown class: enumeration status ${BASH_REMATCH[1]}" || fail "unknown class: [$out]"
[[ "$log" =~ invodke\ methos\ end\ ([0-9]+), ]] && [[ ${BASH_REMATCH[1]} -ne 0 ]] \
  && pass "unknown class: invoke status ${BASH_REMATCH[1]}" || fail "unknown class: [$log]"
stop_broker

# refused_by_certificate NAME HINT: the broker's certificate was refused: no CIM request
# reached the provider, both status codes non-zero, exit 0, and one log line naming the
# setting (HINT is what it says to do), without the password
refused_by_certificate() {
  [[ $rc -eq 0 ]] && pass "$1: exit 0" || fail "$1: exit $rc"
  [[ ! -e "$CALLS" ]] && pass "$1: no request reached the provider" || fail "$1: calls [$(cat "$CALLS")]"
  grep -q "TLS handshake failed" /tmp/cimbroker.out && pass "$1: the broker saw the handshake fail" \
    || fail "$1: broker log [$(cat /tmp/cimbroker.out)]"
  [[ "$out" =~ enumInstanceNames\ end\ \ ([0-9]+), ]] && [[ ${BASH_REMATCH[1]} -ne 0 ]] \
    && pass "$1: enumeration status ${BASH_REMATCH[1]}" || fail "$1: [$out]"
  [[ "$log" =~ invodke\ methos\ end\ ([0-9]+), ]] && [[ ${BASH_REMATCH[1]} -ne 0 ]] \
    && pass "$1: invoke status ${BASH_REMATCH[1]}" || fail "$1: [$log]"
  local hint
  hint=$(grep "certificate could not be verified" "$SYSLOG")
  [[ "$hint" == "<11>"*"$2"* && $(grep -c "certificate could not be verified" "$SYSLOG") -eq 1 ]] \
    && pass "$1: the one certificate log line" || fail "$1: log [$log]"
  expect_not "$1: no password in the log" "quietbrokerkey" "$log$out"
}

# --- the shipped settings without broker_ca_file: the system's store knows no lab CA
use_conf -e '/^broker_ca_file/d'
start_broker "$LABLIB/orvpassthru.reg" -- "${ACCOUNT[@]}" \
  --tls-cert "$TLS/broker.pem" --tls-key "$TLS/broker.key" || exit 1
run_prime
refused_by_certificate "untrusted" "set broker_ca_file in /etc/cim/nuv/orv.conf"
stop_broker

# --- a lab certificate, but for another host
use_conf -e ''
start_broker "$LABLIB/orvpassthru.reg" -- "${ACCOUNT[@]}" \
  --tls-cert "$TLS/elsewhere.pem" --tls-key "$TLS/elsewhere.key" || exit 1
run_prime
refused_by_certificate "another name" "broker_ca_file /etc/cim/nuv/lab-ca.pem for 127.0.0.1"
stop_broker

# --- no broker (the shipped HTTPS port)
run_prime
[[ $rc -eq 0 ]] && pass "no broker: exit 0" || fail "no broker: exit $rc"
[[ "$out" == "cim connect failed" ]] && pass "no broker: only the failure on stdout" || fail "no broker: [$out]"
[[ "$log" == "<11>"*" compile schema cmci connect failed  " && $(wc -l <"$SYSLOG") -eq 1 ]] \
  && pass "no broker: the one log line" || fail "no broker log: [$log]"

# --- a settings file that group and others may read: said once, and still used
chmod 644 /etc/cim/nuv/orv.conf
run_prime
[[ $(grep -c "settings: /etc/cim/nuv/orv.conf holds a password and is readable or writable by group or others (mode 0644); it should be 0600" "$SYSLOG") -eq 1 ]] \
  && pass "open settings file: said once" || fail "open settings file: [$log]"
[[ "$out" == "cim connect failed" ]] && pass "open settings file: still used" || fail "open settings file: [$out]"

kill "$sink" 2>/dev/null
finish
