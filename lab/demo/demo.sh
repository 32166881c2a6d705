#!/usr/bin/env bash
# Runs inside lab/sandbox: every fixed path is private. Each part of the demo shows one
# deliverable against the lab, says what it shows and checks what it expects; the end is a
# summary of those checks, and the exit status is 1 if any did not hold or a part failed.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
export PATH="$top/build/lab/bin:$PATH"
export DEMO_CHECKS=/tmp/demo-checks
: >"$DEMO_CHECKS"

cat <<'LEGEND'
The codes this demo prints:
  orvmirror exit   0 a start counted, a worker started or its work done; 1 a finished
                   staging acknowledged; 255 a failure
  state file       SCHEMA_STATE processing (a worker runs), ready (staged), check (look
                   again next start); PROCESSING_TIMES: starts that found a worker still
                   running; the 14th resets to check
  orvlinkset exit  0 every link set up; 1 a link failed twice.  orvprime exit: always 0
  4096             InstallFromURI accepted the request and started a job (its reference
                   follows); ResetCimmon 0: cleaned up
  JobState         what a CIM client reads from the job: 4 running, 7 completed,
                   10 exception
  status line      the job's status file: a done flag (1 once the request's last package
                   reported a final status, 0 otherwise), then "package: code: message"
                   for each package
  status codes     0 initialised, 10 downloaded, 12 descriptor or transfer failed,
                   50 installed, 62 still running (the controller's phases), 80 not
                   supported by this provider
LEGEND

failed_parts=()
for part in "$top"/lab/demo/parts/*.sh; do
  [[ -e "$part" ]] || continue
  name=$(basename "$part" .sh)
  echo
  echo "=== $name"
  DEMO_PART=$name bash "$part" "$top" || failed_parts+=("$name")
done

echo
echo "=== summary"
ok=$(grep -c '^ok ' "$DEMO_CHECKS" || true)
bad=$(grep -c '^bad ' "$DEMO_CHECKS" || true)
echo "  $ok checks as expected, $bad not"
grep '^bad ' "$DEMO_CHECKS" | sed 's/^bad /  not as expected: /' || true
for p in "${failed_parts[@]}"; do echo "  part $p ended with an error"; done
if [[ $bad -ne 0 || ${#failed_parts[@]} -ne 0 ]]; then
  echo "=== demo finished: something was not as expected"
  exit 1
fi
echo "=== demo finished: everything as expected"
