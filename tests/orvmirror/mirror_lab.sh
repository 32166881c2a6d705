# Sourced by the mirror's end-to-end test and benchmark, inside `lab/sandbox --net --dev`:
# the controller's link, the lab TLS material and settings, and orvsim in the controller's
# network namespace. Needs ORV_SOURCE_DIR and ORV_BINARY_DIR.
LABNET="$ORV_SOURCE_DIR/lab/net/net"
ORVSIM="$ORV_BINARY_DIR/lab/bin/orvsim"
LAB_PRELOAD="$ORV_BINARY_DIR/lab/lib/liborvlab_ipmi.so"
LAB_TLS=/etc/cim/nuv/lab-tls
ORVSIM_PID=

# mirror_lab_up: link 0 (host 169.254.95.101, controller 169.254.95.118), certificates,
# the lab settings.
mirror_lab_up() {
  "$LABNET" up 1 || return 1
  "$ORV_SOURCE_DIR/lab/tls/make-certs" "$LAB_TLS" --install || return 1
  install -m 0600 "$ORV_SOURCE_DIR/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
}

# orvsim_start SCENARIO: starts the controller and waits until its sides are up.
orvsim_start() {
  orvsim_stop
  rm -f /tmp/orvsim.ready
  "$LABNET" orv "$ORVSIM" "$1" --ready-file /tmp/orvsim.ready >/tmp/orvsim.out 2>&1 &
  ORVSIM_PID=$!
  for _ in $(seq 1 400); do
    [[ -e /tmp/orvsim.ready ]] && return 0
    kill -0 "$ORVSIM_PID" 2>/dev/null || break
    sleep 0.025
  done
  echo "orvsim did not start:"
  cat /tmp/orvsim.out
  return 1
}

# orvmirror_start ORVMIRROR LOG: one start of orvmirror through the lab IPMI driver with an
# emptied diagnostic log LOG (the flag file must exist); when it forked a worker, waits
# (up to two minutes, for a loaded machine) for the worker's end. Returns orvmirror's exit
# status, or 124 when the worker did not end.
orvmirror_start() {
  : >"$2"
  LD_PRELOAD="$LAB_PRELOAD" "$1"
  local rc=$?
  # A worker was forked when the state says "processing" and this start did not merely
  # count a running one (its first line may not be written yet).
  grep -q 'child process enter' "$2" ||
    { grep -qs '^SCHEMA_STATE = "processing"' /etc/cim/nuv/orv_fw_schema &&
      ! grep -q 'process_time' "$2"; } || return $rc
  for _ in $(seq 1 2400); do
    grep -q 'child process.*exit' "$2" && return $rc
    sleep 0.05
  done
  return 124
}

orvsim_stop() {
  if [[ -n "$ORVSIM_PID" ]]; then
    kill "$ORVSIM_PID" 2>/dev/null
    wait "$ORVSIM_PID" 2>/dev/null
    ORVSIM_PID=
  fi
}

# orvmirror_run ORVMIRROR: one start with the lab IPMI driver; when it forked a worker,
# waits for the worker's end. The diagnostic log holds that start only. Returns the
# start's exit status.
orvmirror_run() {
  orvmirror_start "$1" /tmp/NUVORVLog.log
}

# scenario_with BASE KEY=VALUE...: BASE with every "KEY = ..." line set to "KEY = VALUE",
# written to a new file whose path is printed.
scenario_with() {
  local base=$1 out
  shift
  out=$(mktemp /tmp/scenario.XXXXXX)
  cp "$base" "$out"
  local kv
  for kv in "$@"; do
    K="${kv%%=*}" V="${kv#*=}" awk '$1 == ENVIRON["K"] && $2 == "=" { print ENVIRON["K"] " = " ENVIRON["V"]; next } { print }' \
      "$out" >"$out.new" && mv "$out.new" "$out"
  done
  echo "$out"
}

# scenario_add BASE SECTION LINE...: BASE with the lines added after its first [SECTION].
scenario_add() {
  local base=$1 section=$2 out
  shift 2
  out=$(mktemp /tmp/scenario.XXXXXX)
  S="[$section]" L="$(printf '%s\n' "$@")" awk '{ print } !done && $0 == ENVIRON["S"] { print ENVIRON["L"]; done = 1 }' \
    "$base" >"$out"
  echo "$out"
}

# same A B: runs $RUNS/A and $RUNS/B (stage/, state, log) left the same files and the
# same log (fail and RUNS from the test).
same() {
  diff -r "$RUNS/$1/stage" "$RUNS/$2/stage" >/dev/null || fail "staging trees differ"
  cmp -s "$RUNS/$1/state" "$RUNS/$2/state" || fail "state files differ"
  if ! cmp -s "$RUNS/$1/log" "$RUNS/$2/log"; then
    fail "diagnostic logs differ"
    diff "$RUNS/$1/log" "$RUNS/$2/log" | head -10
  fi
}
