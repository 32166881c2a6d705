#!/usr/bin/env bash
# Jobs through the lab broker, driven by wbemcli: the lab build of the provider (a stand-in
# adapter in every row, logging each call to /tmp/lab_adapter.log) and the job library.
#   - two requests close together: each answer names its own job;
#   - the broker (and so the provider in it) killed mid-run: the killed job ends in
#     exception, saying the run was interrupted, and the next job completes;
#   - a payload URI longer than its field, with a decoy archive at the name it would be cut
#     to: the package fails unfetched and no adapter is called;
#   - lists without a URI are refused whole.
set -uo pipefail
source "$(dirname "$0")/../support/broker_lab.sh"
LAB_DRAV="$1"
REG="$ORV_SOURCE_DIR/provider/reg/drav_installer.reg"
JOB_REG="$LABLIB/concretejob.reg"
URL="http://127.0.0.1:$PORT/drav/cimv2"
SVC="$URL:KOLTA_VMpkgInstallationService"
S="Package installation successfully."
T=/var/tmp/updates
mkdir -p /tmp/sfcb "$T"
descriptor "$T/a.xml" a "Brocade 16G FC HBA" 1 Fibre
echo "payload a" >"$T/a.bin"

request() { drav_request "$SVC" "$1"; }
# ended JOB: waits until the job's status file has its run-finished flag
ended() {
  local i
  for i in $(seq 1 300); do
    [[ "$(cat "/tmp/dravstat$1.txt" 2>/dev/null)" == 1\|* ]] && return 0
    sleep 0.1
  done
  fail "the run of $1 did not end: $(cat "/tmp/dravstat$1.txt" 2>/dev/null)"
  return 1
}
job_state() { wbemcli gi "$URL:CIM_ConcreteJob.InstanceID=\"$1\"" 2>&1 | grep -o 'JobState=[0-9]*'; }

install_provider "$LAB_DRAV" "$LABLIB/libconcretejob.so" "$LABLIB/libunzipfile.so"
start_broker "$REG" "$JOB_REG" || die "broker did not start"

# --- A names a descriptor that is not there and fails at once; B, a moment later, installs.
# A's answer comes a second after its start, when B has created its job: each must name
# its own. Repeated with different gaps.
for gap in 0.2 0.3 0.4 0.5 0.6; do
  CASE="race, gap $gap"
  wbemcli cm "$SVC" InstallFromURI.URI="file://$T/missing.xml" >/tmp/answer_a 2>&1 &
  a_pid=$!
  sleep "$gap"
  request "file://$T/a.xml"
  wait "$a_pid"
  a_job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' /tmp/answer_a)
  b_job=$job
  [[ -n "$a_job" && -n "$b_job" && "$a_job" != "$b_job" ]] &&
    pass "each answer names a job of its own ($a_job, $b_job)" ||
    fail "answers: A [$(cat /tmp/answer_a)] B [$out]"
  ended "$a_job" && ended "$b_job"
  expect "A's job is A's package" "|missing: " "$(cat "/tmp/dravstat$a_job.txt")"
  expect "A's job reads Exception" "JobState=10" "$(job_state "$a_job")"
  expect "B's job is B's package" "1|a: 50: $S|" "$(cat "/tmp/dravstat$b_job.txt")"
  expect "B's job reads Completed" "JobState=7" "$(job_state "$b_job")"
done
CASE=

# --- killed mid-run: the job's status file keeps the flag 0 until the provider is loaded
# again, which ends it.
echo "delay_ms 20000" >/tmp/lab_adapter.conf
: >/tmp/lab_adapter.log
request "file://$T/a.xml"
killed=$job
for i in $(seq 1 100); do
  grep -q "Lab Package installation is running" "/tmp/dravstat$killed.txt" 2>/dev/null && break
  sleep 0.1
done
expect "the killed job was running" "0|a: 62: " "$(cat "/tmp/dravstat$killed.txt")"
kill -KILL "$broker_pid"
wait "$broker_pid" 2>/dev/null
broker_pid=
rm -f /tmp/lab_adapter.conf
[[ -d /var/tmp/NUV/Kolta/Package ]] || fail "the killed run left no working directory"

start_broker "$REG" "$JOB_REG" || die "broker did not restart"
request "file://$T/a.xml"
next=$job
ended "$next"
expect "the killed job ends, saying why" \
  "1|a: 57: The installation run was interrupted before the package finished.|" \
  "$(cat "/tmp/dravstat$killed.txt")"
expect "the next job reads Completed" "JobState=7" "$(job_state "$next")"
# A working directory left by the killed run is removed by ResetCimmon.
mkdir -p /var/tmp/NUV/Kolta/Package && : >/var/tmp/NUV/Kolta/Package/payload.xml
expect "ResetCimmon" "ResetCimmon: 0" "$(wbemcli cm "$SVC" ResetCimmon 2>&1)"
[[ ! -e /var/tmp/NUV/Kolta/Package ]] && pass "ResetCimmon removed the working directory" ||
  fail "ResetCimmon left the working directory"

# --- the payload URI: the descriptor's directory and the payload name reach 200
# characters; cut to 199 they would name the decoy next to it.
D="$T/$(printf 'd%.0s' $(seq 1 150))"
mkdir -p "$D"
payload="$(printf 'p%.0s' $(seq 1 60)).bin"
{
  echo '<INSTANCE CLASSNAME="NUV_SoftwarePackage">'
  for p in "Name string Brocade 16G FC HBA" "type uint16 1" "category string Fibre" \
    "payload string $payload" "identificationCode string long"; do
    read -r name type value <<<"$p"
    printf '  <PROPERTY NAME="%s" TYPE="%s">\n    <VALUE>%s</VALUE>\n  </PROPERTY>\n' \
      "$name" "$type" "$value"
  done
  echo '</INSTANCE>'
} >"$D/long.xml"
full="file://$D/$payload"
decoy="${full:7:192}"
echo "decoy" >"$decoy"
echo "payload" >"$D/$payload"
: >/tmp/lab_adapter.log
request "file://$D/long.xml"
[[ -n "$job" ]] || fail "the long payload's request: $out"
ended "$job"
expect "the long payload URI fails its package" "1|long: 11: Package download failed.|" \
  "$(cat "/tmp/dravstat$job.txt")"
[[ ! -s /tmp/lab_adapter.log ]] && pass "no adapter was called for it" ||
  fail "adapter calls: $(cat /tmp/lab_adapter.log)"
expect "the reason is in the debug log" "does not fit" "$(cat /tmp/dravdebug.txt)"

# --- lists without a URI
for list in "" "|||"; do
  out=$(wbemcli cm "$SVC" InstallFromURI.URI="$list" 2>&1)
  expect "the list [$list] is refused" "Invalid parameter URI." "$out"
done
finish
