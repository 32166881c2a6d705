#!/usr/bin/env bash
# The controller connection through the whole lab: the account over the lab IPMI driver,
# SLP on the USB link of lab/net, and the virtual controller's CIM-XML service in the
# controller namespace. Runs inside lab/sandbox --net --dev --ipmi 1.
#   connect_lab.sh ORVSIM PRELOAD PROBE
set -uo pipefail
ORVSIM=$1 PRELOAD=$2 PROBE=$3
SRC=${ORV_SOURCE_DIR:?}
NET="$SRC/lab/net/net"
IPMI_LOG=/tmp/ipmi-requests.log
CIM_LOG=/tmp/cim-requests.log
sim=
source "$(dirname "$0")/../support/testlib.sh"
stop_sim() { [[ -n "$sim" ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; sim=; }
trap 'stop_sim; "$NET" down' EXIT

mkdir -p /etc/cim/nuv
install -m 0600 "$SRC/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
"$SRC/lab/tls/make-certs" /etc/cim/nuv/lab-tls --install || exit 1
export ORV_CIM_CLASSES=$SRC/lab/fixtures/cimxml/getclass
"$NET" up 1 || exit 1

# start_sim SLP_LINES CIM_LINES [IPMI_FAULT]: the controller with these [slp] / [cim]
# sections (each "-" for none).
start_sim() {
  stop_sim
  rm -f "$IPMI_LOG" "$CIM_LOG" /tmp/sim.ready /tmp/NUVORVLog.log
  {
    printf '[orv]\nuser = orvadmin\n[ipmi]\nrequest_log = %s\n' "$IPMI_LOG"
    [[ "$1" != - ]] && printf '[slp]\n%b\n' "$1"
    [[ "$2" != - ]] && printf '[cim]\nrequest_log = %s\n%b\n' "$CIM_LOG" "$2"
    [[ -n "${3:-}" ]] && printf '[fault]\n%b\n' "$3"
    printf '[cim.instance]\nclass = CIM_SoftwareIdentity\nkeys = InstanceID\nInstanceID = string:ORV\n'
  } > /tmp/sim.conf
  "$NET" orv "$ORVSIM" /tmp/sim.conf --ready-file /tmp/sim.ready &
  sim=$!
  for _ in $(seq 1 400); do [[ -s /tmp/sim.ready ]] && return 0; sleep 0.025; done
  echo "FAIL: orvsim did not start"; cat /tmp/sim.conf; exit 1
}

# expect_slots LINE...: two connections in a row print these slot lines.
expect_slots() {
  local got want
  got=$(LD_PRELOAD="$PRELOAD" "$PROBE" 169.254.95.101 /dev/ipmi0 2)
  want=$(printf '%s\n' "$@")
  [[ "$got" == "$want" ]] || { fail "slot"; echo "--- got"; echo "$got"; echo "--- want"; echo "$want"; cat /tmp/NUVORVLog.log; }
}
count() { grep -ci -- "$1" "$2" 2>/dev/null || true; }

touch /tmp/NUVORVLOG

CASE="HTTPS on 5989 answers"
start_sim 'generations = 1' ''
expect_slots "169.254.95.118 5989 https orvadmin 1 enum=0" "169.254.95.118 5989 https orvadmin 1 enum=0"
[[ $(count "netfn=0x3a cmd=0x64" "$IPMI_LOG") -eq 1 ]] || fail "the second call asked for the account again"
[[ $(count "EnumerateInstances root/cimv2 CIM_SoftwareIdentity" "$CIM_LOG") -eq 1 ]] || fail "the second call probed"
grep -q "orv_cimom_connect : client  169.254.95.118, https,5989,orvadmin" /tmp/NUVORVLog.log || fail "log line"

CASE="only an SLP-advertised HTTPS port"
start_sim 'generations = 2\nhttps_port = 15989\nhttp_port = none' 'http = 0\nhttps_port = 15989'
expect_slots "169.254.95.118 15989 https orvadmin 1 enum=0" "169.254.95.118 15989 https orvadmin 1 enum=0"

CASE="only HTTP on 5988, with a trust anchor: no client, nothing over HTTP"
start_sim 'generations = 1' 'https = 0'
expect_slots "no client" "no client"
[[ $(grep -c '^http ' "$CIM_LOG" 2>/dev/null) -eq 0 ]] || fail "a plain-HTTP request reached the controller"

# The rest is the plain-HTTP mode: no trust anchor.
sed -i '/^orv_ca_file/d' /etc/cim/nuv/orv.conf

CASE="only HTTP on 5988"
start_sim 'generations = 1' 'https = 0'
expect_slots "169.254.95.118 5988 http orvadmin 1 enum=0" "169.254.95.118 5988 http orvadmin 1 enum=0"

CASE="only an SLP HTTP port, taken without a probe"
start_sim 'generations = 1\nhttps_port = none\nhttp_port = 15988' 'https = 0\nhttp_port = 15988'
expect_slots "169.254.95.118 15988 http orvadmin 1 enum=0" "169.254.95.118 15988 http orvadmin 1 enum=0"
[[ $(count "EnumerateInstances " "$CIM_LOG") -eq 0 ]] || fail "the SLP HTTP port was probed"

CASE="everything silent"
start_sim - -
expect_slots "169.254.95.118 5988 http orvadmin 1 enum=1" "169.254.95.118 5988 http orvadmin 1 enum=1"

CASE="failed credential query"
start_sim 'generations = 1' '' 'command = account\nkind = completion'
expect_slots "169.254.95.118 5988 http labfallb 1 enum=2" "169.254.95.118 5988 http labfallb 1 enum=2"
grep -q "orv_cimom_connect : util_get_orv_credential  failed " /tmp/NUVORVLog.log || fail "no log line"
grep -q "labfallback-pw" /tmp/NUVORVLog.log && fail "the fallback password reached the log"
[[ $(count "http labfallb (refused)" "$CIM_LOG") -ge 1 ]] || fail "the probes did not use the fallback account"

finish "controller connection: all cases passed"
