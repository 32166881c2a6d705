#!/usr/bin/env bash
# orvlinkset on a host with two USB links to the virtual controller and a switch left
# behind by a link that has gone: the first run cleans up and sets up both links, the
# second finds everything in order and changes nothing.
set -euo pipefail
top="$1"
source "$top/lab/demo/demo_lib.sh"
about "orvlinkset on a host with two USB links and a switch left by a link that has gone:" \
  "the first run removes it and sets up both links, the second changes nothing."
bin="$top/build"
net="$top/lab/net/net"
scenario="$top/lab/scenarios/linkset-demo.conf"
export PATH="$bin/lab/esxi-bin:$PATH"
export ESXI_LAB_DIR=/var/tmp/esxi-lab-demo

mkdir -p /etc/cim/nuv
install -m 0600 "$top/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
"$net" down
"$net" up 2 --bare
rm -f /tmp/linkset-orvsim.ready
"$net" orv "$bin/lab/bin/orvsim" "$scenario" --ready-file /tmp/linkset-orvsim.ready >/dev/null 2>&1 &
orvsim=$!
for _ in $(seq 1 200); do [[ -s /tmp/linkset-orvsim.ready ]] && break; sleep 0.02; done
trap 'kill "$orvsim" 2>/dev/null || true; wait "$orvsim" 2>/dev/null || true; "$net" down' EXIT

rm -rf "$ESXI_LAB_DIR"
esxi-lab load "$scenario"
touch /tmp/NUVORVLOG
rm -f /tmp/NUVORVLog.log

show() {
  echo "--- switches"; esxcfg-vswitch -l | sed 's/^/    /'
  echo "--- VMkernel interfaces (interface, port group, address, netmask)"
  esxcfg-vmknic -l | awk -F'  +' 'NR == 1 { $1 = "Interface"; $2 = "Port Group"; $4 = "IP Address"; $5 = "Netmask" }
    { printf "    %-10s %-24s %-16s %s\n", $1, $2, $4, $5 }'
  echo "--- lab links"
  for l in vusb0 vusb1; do echo "    $l: $(ip -4 -o addr show dev "$l" | awk '{print $4}' | tr '\n' ' ')"; done
}

echo "--- before"; show
: >"$ESXI_LAB_DIR/invocations.log"
rc=0; "$bin/bin/orvlinkset" || rc=$?
echo "--- first run (exit $rc): the hypervisor's tools called (each after its exit status)"
sed 's/^/    /' "$ESXI_LAB_DIR/invocations.log"
show
check "exit 0" test "$rc" -eq 0
check "the stale vSwitchUSB2 removed" grep -q "standard remove -v vSwitchUSB2" "$ESXI_LAB_DIR/invocations.log"
check "vusb0 has 169.254.95.101" sh -c 'ip -4 -o addr show dev vusb0 | grep -q 169.254.95.101/24'
check "vusb1 has 169.254.96.101" sh -c 'ip -4 -o addr show dev vusb1 | grep -q 169.254.96.101/24'
: >"$ESXI_LAB_DIR/invocations.log"
rc=0; "$bin/bin/orvlinkset" || rc=$?
echo "--- second run (exit $rc): only listings"
sed 's/^/    /' "$ESXI_LAB_DIR/invocations.log"
check "the second run changed nothing" test -z "$(grep -v ' -l$' "$ESXI_LAB_DIR/invocations.log")"
echo "--- diagnostic log"
sed -E 's/^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4} //' /tmp/NUVORVLog.log | wrap "    "
