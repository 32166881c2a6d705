#!/usr/bin/env bash
# A mirror is whole or not at all, against the lab controller inside
# `lab/sandbox --net --dev --ipmi 1`: a pass that runs out of space leaves nothing that a
# later pass builds on, a state file that cannot be written stays as it was and the
# failure is reported, and many starts at once leave one worker's complete staging.
#
#   whole_e2e.sh ORVMIRROR FIXTURES
set -uo pipefail
ORVMIRROR="$1"
export ORV_CIM_CLASSES="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/mirror_lab.sh"
source "$HERE/../support/testlib.sh"
source "$HERE/orvmirror_checks.sh"
SCEN="$ORV_SOURCE_DIR/lab/scenarios"
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log
REF=/tmp/reference
at_finish() {
  orvsim_stop
  umount /tmp/opp 2>/dev/null
}

expect_log() { grep -qF -- "$1" "$LOG" || { fail "log lacks '$1'"; cut -c26- "$LOG" | tail -20; }; }

# fresh: no state, no working trees, no broker registration.
fresh() { rm -rf /tmp/opp/* /tmp/opp_work "$STATE" "$LOG" /var/lib/sfcb/registration; }

# staged_like_reference: the staging tree is the clean run's, byte for byte, with each
# class declared once and each registration entry once.
staged_like_reference() {
  diff -r "$REF" /tmp/opp/stage >/dev/null || fail "the staging tree differs from a clean run's"
  local dup
  dup=$(grep -h '^class ' /tmp/opp/stage/mofs/nuv/orv0/*/*.mof | sort | uniq -d)
  [[ -z "$dup" ]] || fail "classes declared twice: $(echo "$dup" | head -3)"
  dup=$(grep '^\[' /tmp/opp/stage/regs/nuvopp.reg | sort | uniq -d)
  [[ -z "$dup" ]] || fail "registration entries twice: $(echo "$dup" | head -3)"
}

mirror_lab_up >/dev/null || die "lab set-up failed"
touch /tmp/NUVORVLOG
mkdir -p /tmp/opp
orvsim_start "$SCEN/mirror-v1.conf" || die "orvsim did not start"

CASE="a clean run"
fresh
orvmirror_start "$ORVMIRROR" "$LOG" || fail "exit status $?"
expect_file ready 1.20.3 1 0
cp -a /tmp/opp/stage "$REF" || die "no staging tree"
[[ $(grep -c '^\[' "$REF/regs/nuvopp.reg") -eq 33 ]] || fail "registration entries"

CASE="/tmp/opp fills up part-way through the conversion, then has space again"
fresh
mount -t tmpfs -o size=96k,mode=0755 tmpfs /tmp/opp || die "no small tmpfs"
orvmirror_start "$ORVMIRROR" "$LOG" || fail "exit status $?"
expect_file check "" "" 0
expect_log "Get ORV schema:  child process get orv schema failed, exit"
[[ -e /tmp/opp/stage_tmp ]] && fail "the failed pass left its conversion tree"
# What a worker killed mid-pass would leave: the next pass must not build on it either.
mkdir -p /tmp/opp/stage_tmp/regs /tmp/opp/stage_tmp/mofs/nuv/orv0/cimv2
head -c 30000 "$REF/mofs/nuv/orv0/cimv2/cimv2.mof" >/tmp/opp/stage_tmp/mofs/nuv/orv0/cimv2/cimv2.mof
head -12 "$REF/regs/nuvopp.reg" >/tmp/opp/stage_tmp/regs/nuvopp.reg
mount -o remount,size=16m /tmp/opp || die "no room made"
rm -f "$LOG"
orvmirror_start "$ORVMIRROR" "$LOG" || fail "exit status $?"
expect_file ready 1.20.3 1 0
staged_like_reference
umount /tmp/opp

CASE="the state directory is full"
fresh
cp -a /etc/cim/nuv /tmp/nuv-saved
mount -t tmpfs -o size=1m,mode=0755 tmpfs /etc/cim/nuv || die "no small tmpfs"
cp -a /tmp/nuv-saved/. /etc/cim/nuv/
fill() { dd if=/dev/zero of=/etc/cim/nuv/filler bs=4k 2>/dev/null; }
state_file ready 1.20.3 1 0 >"$STATE"
fill
"$ORVMIRROR"
rc=$?
[[ $rc -eq 255 ]] || fail "acknowledging: exit status $rc"
expect_log "Get ORV schema: exit, change schema status to ready failed."
expect_log "write_state_file: "
expect_file ready 1.20.3 1 0
rm -f /etc/cim/nuv/filler
# The worker's final write: the directory fills up while the worker mirrors (each answer
# takes 100 ms, so the mirror takes about a second).
orvsim_start "$(scenario_add "$SCEN/mirror-v1.conf" cim "answer_delay_ms = 100")" || die "orvsim did not start"
state_file check "" "" 0 >"$STATE"
rm -f "$LOG"
LD_PRELOAD="$LAB_PRELOAD" "$ORVMIRROR" || fail "start: exit status $?"
fill
wait_worker
expect_file processing "" "" 0
expect_log "Get ORV schema:  child process state file not written, exit"
grep -q 'porpulate_orv_reposity successfully' "$LOG" && fail "the worker logged success"
ls -a /etc/cim/nuv | grep -q '^\.orv_fw_schema\.' && fail "a temporary state file was left"
umount /etc/cim/nuv

CASE="20 starts at once"
fresh
# Each answer still takes 100 ms: the worker runs for about a second while the other 19
# starts find it "processing"; the 14th and later ones find it alive and go on counting.
pids=()
for _ in $(seq 1 20); do
  LD_PRELOAD="$LAB_PRELOAD" "$ORVMIRROR" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || fail "a start ended with $?"
done
wait_worker
[[ $(grep -c 'child process enter' "$LOG") -eq 1 ]] || fail "$(grep -c 'child process enter' "$LOG") workers"
[[ $(grep -c 'process_time' "$LOG") -eq 19 ]] || fail "$(grep -c 'process_time' "$LOG") counting starts"
expect_log "Get ORV schema: process_time 13 14"
expect_file ready 1.20.3 1 19
staged_like_reference

finish "every mirror is whole or not at all"
