#!/usr/bin/env bash
# orvprime against the lab broker (run with a private /dev, so the system log is ours):
# both requests in order with the documented key and argument, both status codes
# reported; a broker that does not know the class; no broker at all.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
ORVPRIME="$1"
CALLS=/tmp/orvpassthru.calls
SYSLOG=/tmp/syslog.out
ACCOUNT=(--user quietbrokerkey_ZX90 --password quietbrokerkey_ZX90)

mkdir -p /etc/cim/nuv
cp "$ORV_SOURCE_DIR/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
python3 "$(dirname "$0")/syslog_sink.py" "$SYSLOG" /tmp/syslog.ready &
sink=$!
for i in $(seq 1 50); do [[ -e /tmp/syslog.ready ]] && break; sleep 0.1; done

# run_prime: runs orvprime, leaving its output in $out and its exit status in $rc
run_prime() { : >"$SYSLOG"; rm -f "$CALLS"; out=$("$ORVPRIME" 2>&1); rc=$?; sleep 0.2; log=$(cat "$SYSLOG"); }

# --- the pass-through provider answers
install_provider "$LABLIB/liborvpassthru.so"
start_broker "$LABLIB/orvpassthru.reg" -- "${ACCOUNT[@]}" || exit 1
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
stop_broker

# --- a broker that does not know NUV_Concrete: both requests still made and reported
start_broker -- "${ACCOUNT[@]}" || exit 1
run_prime
[[ $rc -eq 0 ]] && pass "unknown class: exit 0" || fail "unknown class: exit $rc"
[[ "$out" =~ enumInstanceNames\ end\ \ ([0-9]+), ]] && [[ ${BASH_REMATCH[1]} -ne 0 ]] \
  && pass "unknown class: enumeration status ${BASH_REMATCH[1]}" || fail "unknown class: [$out]"
[[ "$log" =~ invodke\ methos\ end\ ([0-9]+), ]] && [[ ${BASH_REMATCH[1]} -ne 0 ]] \
  && pass "unknown class: invoke status ${BASH_REMATCH[1]}" || fail "unknown class: [$log]"
stop_broker

# --- no broker
run_prime
[[ $rc -eq 0 ]] && pass "no broker: exit 0" || fail "no broker: exit $rc"
[[ "$out" == "cim connect failed" ]] && pass "no broker: only the failure on stdout" || fail "no broker: [$out]"
[[ "$log" == "<11>"*" compile schema cmci connect failed  " && $(wc -l <"$SYSLOG") -eq 1 ]] \
  && pass "no broker: the one log line" || fail "no broker log: [$log]"

kill "$sink" 2>/dev/null
finish
