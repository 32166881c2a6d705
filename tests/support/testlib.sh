# The shell library of the whole-program tests; each script sources it first:
#   source "$(dirname "$0")/../support/testlib.sh"      (adjust the path to the script's depth)
#
#   fail MSG...            a check did not hold: said and counted; the script goes on
#   die MSG...             the test cannot go on (a set-up step failed): said; ends with 1
#   pass MSG...            a check held
#   expect NAME NEEDLE TEXT      a check that TEXT holds NEEDLE (plain text, no pattern)
#   expect_not NAME NEEDLE TEXT  a check that it does not
#   finish [TEXT]          the end: 1 and the count when any check failed, else 0 and TEXT
#
# CASE, when set, names the case in every message. A script that has clean-up or
# diagnostics for the end defines at_finish; die and finish call it before they exit
# ($failures tells it whether anything failed).
failures=0
CASE=${CASE:-}

fail() { echo "FAIL${CASE:+: $CASE}: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
die() {
  echo "FAIL${CASE:+: $CASE}: $*" >&2
  failures=$((failures + 1))
  if declare -F at_finish >/dev/null; then at_finish; fi
  exit 1
}
expect() { if [[ "$3" == *"$2"* ]]; then pass "$1"; else fail "$1: wanted [$2] in [$3]"; fi; }
expect_not() { if [[ "$3" != *"$2"* ]]; then pass "$1"; else fail "$1: did not want [$2] in [$3]"; fi; }

finish() {
  if declare -F at_finish >/dev/null; then at_finish; fi
  if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "${1:-all checks passed}"
  exit 0
}
