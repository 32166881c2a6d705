#!/usr/bin/env bash
# Where orvmirror's worker sends the controller's login, against the lab controller inside
# `lab/sandbox --net --dev --ipmi 1`, with the controller's own request log as the witness
# of what reached it. With orv_ca_file set, for every way HTTPS can fail (a certificate of
# another CA, expired, for another address, self-signed, 5989 closed, a 401 over verified
# HTTPS) and for an SLP answer naming another address: not one plain-HTTP request, the
# run ends in "check", and the diagnostic log names the error. Without orv_ca_file the
# plain-HTTP mode works and the run says that the login went over HTTP.
#
#   tls_e2e.sh ORVMIRROR FIXTURES
set -uo pipefail
ORVMIRROR="$1"
export ORV_CIM_CLASSES="$2"
. "$ORV_SOURCE_DIR/tests/orvmirror/mirror_lab.sh"
source "$(dirname "$0")/../support/testlib.sh"
source "$(dirname "$0")/orvmirror_checks.sh"
trap orvsim_stop EXIT
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log
REQ=/tmp/cim-requests.log
VERSION=V1.20.3-RC
BASE="$ORV_SOURCE_DIR/lab/scenarios/mirror-v1.conf"

# run_with SCENARIO: one worker run from state "check" against that controller.
run_with() {
  orvsim_start "$1" || die "orvsim did not start"
  rm -rf /tmp/opp /tmp/opp_work "$REQ"
  state_file check "$VERSION" 1 0 >"$STATE"
  orvmirror_run "$ORVMIRROR" || fail "exit status $?"
}

expect_log() { grep -qF -- "$1" "$LOG" || { fail "log lacks '$1'"; cut -c26- "$LOG"; }; }

# anchored_row NAME REASON CIM-LINE...: with the trust anchor, nothing over HTTP.
anchored_row() {
  CASE="$1 (orv_ca_file set)"
  local reason=$2
  shift 2
  run_with "$(scenario_add "$BASE" cim "$@")"
  expect_file check "$VERSION" 1 0
  if grep -q '^http ' "$REQ" 2>/dev/null; then fail "plain HTTP reached the controller"; cat "$REQ"; fi
  expect_log "check_schema : https to 169.254.95.118:5989 failed: "
  expect_log "$reason"
  expect_log "controller: no verified HTTPS connection at "
  if grep -q ':5988\|5988 http\|, http,' "$LOG"; then fail "plain HTTP was chosen"; grep '5988\|http,' "$LOG"; fi
}

mirror_lab_up || die "lab set-up failed"
touch /tmp/NUVORVLOG
TLS=/etc/cim/nuv/lab-tls

anchored_row "certificate of another CA" "SSL certificate problem" \
  "cert = $TLS/foreign.pem" "key = $TLS/foreign.key"
anchored_row "expired certificate" "certificate has expired" \
  "cert = $TLS/expired.pem" "key = $TLS/expired.key"
anchored_row "certificate for another address" "SSL: no alternative certificate subject name matches" \
  "cert = $TLS/elsewhere.pem" "key = $TLS/elsewhere.key"
anchored_row "self-signed certificate" "self-signed certificate" \
  "cert = $TLS/selfsigned.pem" "key = $TLS/selfsigned.key"
anchored_row "5989 closed" "Couldn't connect to server" "https = 0"
anchored_row "401 over verified HTTPS" "(HTTP 401)" "fault = wrong-login"
grep -q '^https ' "$REQ" || fail "the 401 row made no verified HTTPS request"

# A spoofed SLP answer: nothing answers at the controller's address, and SLP names another
# address of the link, where a listener takes plain HTTP.
"$LABNET" orv ip addr add 169.254.95.200/24 dev orv0 || die "no second address"
SPOOF=$(scenario_add "$(scenario_add "$BASE" cim "listen = 169.254.95.200" "https = 0")" slp \
  "url = service:management-hardware.NUV:orvunit://169.254.95.200")
CASE="spoofed SLP answer (orv_ca_file set)"
run_with "$SPOOF"
expect_file check "$VERSION" 1 0
if grep -q '^http ' "$REQ" 2>/dev/null; then fail "plain HTTP with the login"; cat "$REQ"; fi
expect_log "controller: no verified HTTPS connection at 169.254.95.200;"

# Flag files of the second account change nothing root does: no log, the full class set.
if [[ -n "${ORV_LAB_OTHER_UID:-}" ]]; then
  source "$(dirname "$0")/../support/plant.sh"
  CASE="the second account's /tmp/NUVORVLOG and /tmp/CERT_FLAG"
  orvsim_start "$BASE" || die "orvsim did not start"
  rm -rf /tmp/opp /tmp/opp_work "$REQ" /tmp/NUVORVLOG "$LOG"
  other touch /tmp/NUVORVLOG /tmp/CERT_FLAG
  state_file check "$VERSION" 1 0 >"$STATE"
  LD_PRELOAD="$LAB_PRELOAD" "$ORVMIRROR" || fail "exit status $?"
  for _ in $(seq 1 600); do grep -q '"processing"' "$STATE" || break; sleep 0.05; done
  grep -q '^SCHEMA_STATE = "ready"' "$STATE" || fail "not mirrored: $(cat "$STATE")"
  [[ ! -e "$LOG" ]] || fail "the diagnostic log was written"
  [[ $(grep -c ' GetClass ' "$REQ") -eq 33 ]] || fail "not the full class set: $(grep -c ' GetClass ' "$REQ")"
  rm -f /tmp/NUVORVLOG /tmp/CERT_FLAG
  touch /tmp/NUVORVLOG
fi

# Without a trust anchor: the documented plain-HTTP mode, and said so.
sed -i '/^orv_ca_file/d' /etc/cim/nuv/orv.conf
CASE="no orv_ca_file, the same spoofed answer"
run_with "$SPOOF"
expect_log "controller: SLP reports the address 169.254.95.200, not the link's controller address 169.254.95.118; the login goes to it"
grep -q '^http ' "$REQ" || fail "the announced listener got nothing"
CASE="no orv_ca_file, HTTP only"
run_with "$(scenario_add "$BASE" cim "https = 0")"
grep -q '^SCHEMA_STATE = "ready"' "$STATE" || fail "not mirrored: $(cat "$STATE")"
grep -q '^http ' "$REQ" || fail "no plain-HTTP request"
expect_log "controller login goes over plain HTTP: no trust anchor for the controller's certificate is set (orv_ca_file)"
[[ $(grep -c 'controller login goes over plain HTTP' "$LOG") -eq 1 ]] || fail "not said once"
CASE=
finish "the login went over verified HTTPS only while a trust anchor was set"
