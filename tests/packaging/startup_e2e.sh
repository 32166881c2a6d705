#!/usr/bin/env bash
# The example start-up script (packaging/orv-startup) alone brings a fresh host of the lab
# to a staged, taken-in schema: the links, the mirror, the take-in command, orvprime, each
# step in the system log. Inside `lab/sandbox --net --dev --ipmi 1`, with the lab's links,
# hypervisor tools, controller and broker.
#
#   startup_e2e.sh FIXTURES      FIXTURES: the classes the controller serves
set -uo pipefail
export ORV_CIM_CLASSES="${1:?usage: startup_e2e.sh FIXTURES}"
source "$(dirname "$0")/../support/broker_lab.sh"
source "$ORV_SOURCE_DIR/tests/orvmirror/mirror_lab.sh"
SCENARIO="$ORV_SOURCE_DIR/lab/scenarios/startup-fresh.conf"
STARTUP="$ORV_SOURCE_DIR/packaging/orv-startup"
STATE=/etc/cim/nuv/orv_fw_schema
MARKER=/var/lib/sfcb/registration/vmw_orvpassthru-providerRegister
SYSLOG=/tmp/syslog.out
CALLS=/tmp/orvpassthru.calls
export PATH="$ORV_BINARY_DIR/lab/esxi-bin:$PATH"
export ESXI_LAB_DIR=/var/tmp/esxi-lab
sink=
at_finish() {
  stop_broker
  orvsim_stop
  [[ -n "$sink" ]] && kill "$sink" 2>/dev/null
  if [[ $failures -ne 0 ]]; then
    echo "--- system log"; cat "$SYSLOG"
    echo "--- diagnostic log"; cut -c26- /tmp/NUVORVLog.log 2>/dev/null | tail -20
  fi
}

# The host: links without addresses, the hypervisor's tools, the controller, the broker
# with the pass-through provider over HTTPS, a system log.
"$LABNET" up 1 --bare || die "no lab links"
"$ORV_SOURCE_DIR/lab/tls/make-certs" "$LAB_TLS" --install >/dev/null || die "no certificates"
cp "$ORV_SOURCE_DIR/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
esxi-lab load "$SCENARIO" || die "hypervisor tools not loaded"
orvsim_start "$SCENARIO" || die "orvsim did not start"
python3 "$ORV_SOURCE_DIR/tests/orvprime/syslog_sink.py" "$SYSLOG" /tmp/syslog.ready &
sink=$!
for _ in $(seq 1 50); do [[ -e /tmp/syslog.ready ]] && break; sleep 0.1; done
install_provider "$LABLIB/liborvpassthru.so"
PORT=5989 start_broker "$LABLIB/orvpassthru.reg" -- --user quietbrokerkey_ZX90 \
  --password quietbrokerkey_ZX90 --tls-cert "$LAB_TLS/broker.pem" --tls-key "$LAB_TLS/broker.key" ||
  die "no broker"
touch /tmp/NUVORVLOG

# The lab's take-in: the staging tree into the broker's stage, the pass-through provider's
# registration as the broker's marker; each take-in counted.
TAKE_IN='cp -R /tmp/opp/stage/. /var/lib/sfcb/stage/ && cp /tmp/opp/stage/regs/nuvopp.reg '"$MARKER"' && echo x >>/tmp/take-in.count'

# run_startup [TAKE-IN]: the script as the host runs it; its exit status in $rc, the
# system log of this run in $log.
run_startup() {
  : >"$SYSLOG"
  rm -f "$CALLS"
  ORV_TAKE_IN=${1-$TAKE_IN} ORV_SBIN="$ORV_BINARY_DIR/bin" LD_PRELOAD="$LAB_PRELOAD" \
    ORV_MIRROR_FIRST_WAIT=1 ORV_MIRROR_MAX_WAIT=1 ORV_MIRROR_STARTS=60 \
    timeout 120 "$STARTUP" 2>/tmp/startup.err
  rc=$?
  sleep 0.2
  log=$(cat "$SYSLOG")
}
takes() { cat /tmp/take-in.count 2>/dev/null | wc -l; }
state() { sed -n 's/^SCHEMA_STATE *= *"\(.*\)"$/\1/p' "$STATE"; }

CASE="a fresh host"
run_startup
[[ $rc -eq 0 ]] && pass "exit 0" || fail "exit $rc: $(cat /tmp/startup.err)"
[[ "$(ip -4 -o addr show dev vusb0 | awk '{print $4}')" == 169.254.95.101/24 ]] &&
  pass "orvlinkset set up link 0" || fail "vusb0: $(ip -4 -o addr show dev vusb0)"
expect "the mirror recorded the firmware" 'FW_VERSION = "1.20.3"' "$(cat "$STATE")"
[[ "$(state)" == check ]] && pass "the staging was acknowledged" || fail "state $(state)"
[[ $(takes) -eq 1 ]] && pass "the take-in ran once" || fail "$(takes) take-ins"
diff -r /tmp/opp/stage/mofs/nuv /var/lib/sfcb/stage/mofs/nuv >/dev/null &&
  cmp -s /tmp/opp/stage/regs/nuvopp.reg "$MARKER" && pass "the staging tree was taken in" ||
  fail "the broker's stage differs from the staging tree"
expect "orvprime's enumeration reached the provider" "EnumInstanceNames nuv/cimv2 NUV_Concrete" "$(cat "$CALLS" 2>/dev/null)"
expect "orvprime's GetClass reached the provider" "namespace=/nuv/orv0/cimv2" "$(cat "$CALLS" 2>/dev/null)"
expect "orvprime's method call succeeded" "invodke methos end 0," "$log"
for step in "orvlinkset: setting up the links" "orvmirror: a new staging tree is ready" "take-in: " "orvprime: done"; do
  expect "logged: $step" "orv-startup: $step" "$log"
done

CASE="the next boot"
run_startup
[[ $rc -eq 0 ]] && pass "exit 0" || fail "exit $rc: $(cat /tmp/startup.err)"
[[ $(takes) -eq 1 ]] && pass "nothing taken in again" || fail "$(takes) take-ins"
[[ ! -e "$CALLS" ]] && pass "no orvprime" || fail "orvprime ran: $(cat "$CALLS")"
expect "logged: current" "orv-startup: orvmirror: the schema of firmware 1.20.3 is current" "$log"

CASE="a failing take-in"
rm -f "$MARKER"  # the broker lost the registration: the next worker mirrors anew
run_startup 'exit 3'
[[ $rc -eq 1 ]] && pass "exit 1" || fail "exit $rc"
[[ "$log" == *"<11>"*"orv-startup: take-in command failed (exit status 3): exit 3"* ]] &&
  pass "the failure in the system log (priority err)" || fail "log [$log]"
[[ ! -e "$CALLS" ]] && pass "no orvprime after the failed step" || fail "orvprime ran"
[[ "$(state)" == ready ]] && pass "the staging still waits" || fail "state $(state)"
run_startup
[[ $rc -eq 0 && $(takes) -eq 2 && "$(state)" == check ]] && pass "the next run takes it in" ||
  fail "exit $rc, $(takes) take-ins, state $(state)"

finish "the start-up script brings a fresh host to a taken-in schema"
