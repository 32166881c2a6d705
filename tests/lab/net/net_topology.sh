#!/usr/bin/env bash
# lab/net: the links come up with the documented addresses, host addresses are replaced
# on request, bad arguments are refused, and `net down` leaves nothing behind. Runs inside
# `lab/sandbox --net`.
set -euo pipefail
: "${ORV_SOURCE_DIR:?}"
NET="$ORV_SOURCE_DIR/lab/net/net"
source "$(dirname "$0")/../../support/testlib.sh"

"$NET" up
for n in 0 1 2 3; do
  ip -4 -o addr show dev "vusb$n" | grep -q "inet 169.254.$((95 + n)).101/24" || die "vusb$n host address"
  "$NET" orv ip -4 -o addr show dev "orv$n" | grep -q "inet 169.254.$((95 + n)).118/24" ||
    die "orv$n controller address"
done
"$NET" up 2>/dev/null && die "a second net up succeeded"

"$NET" addr vusb1 169.254.30.31/16
[[ "$(ip -4 -o addr show dev vusb1 | grep -c inet)" -eq 1 ]] || die "addr did not replace"
ip -4 -o addr show dev vusb1 | grep -q "inet 169.254.30.31/16" || die "search address"
"$NET" flush vusb1
[[ -z "$(ip -4 -o addr show dev vusb1)" ]] || die "flush"

for bad in "addr eth0 10.0.0.1/24" "addr vusb0 10.0.0.1" "addr vusb0 1.2.3.4/24;true" \
           "addr vusb7 10.0.0.1/24" "flush" "up 5" "bogus"; do
  # shellcheck disable=SC2086
  if "$NET" $bad 2>/dev/null; then die "accepted: net $bad"; fi
done

"$NET" down
[[ -z "$(ip -o link show | grep vusb)" ]] || die "host interfaces left"
[[ -z "$(ip netns list)" ]] || die "namespace left"

"$NET" up 2 --bare
[[ "$(ip -o link show | grep -c ' vusb')" -eq 2 ]] || die "two links"
[[ -z "$(ip -4 -o addr show dev vusb0)" ]] || die "--bare gave an address"
"$NET" down
echo "lab/net topology as documented"
