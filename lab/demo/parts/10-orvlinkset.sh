#!/usr/bin/env bash
# orvlinkset on a host with two USB links to the virtual controller and a switch left
# behind by a link that has gone: the first run cleans up and sets up both links, the
# second finds everything in order and changes nothing.
set -euo pipefail
top="$1"
bin="$top/build"
net="$top/lab/net/net"
scenario="$top/lab/scenarios/linkset-demo.conf"
export PATH="$bin/lab/esxi-bin:$PATH"
export ESXI_LAB_DIR=/var/tmp/esxi-lab-demo

mkdir -p /etc/cim/nuv
cp "$top/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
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
  echo "--- VMkernel interfaces"; esxcfg-vmknic -l | cut -c1-120 | sed 's/^/    /'
  echo "--- lab links"
  for l in vusb0 vusb1; do echo "    $l: $(ip -4 -o addr show dev "$l" | awk '{print $4}' | tr '\n' ' ')"; done
}

echo "--- before"; show
: >"$ESXI_LAB_DIR/invocations.log"
rc=0; "$bin/bin/orvlinkset" || rc=$?
echo "--- first run (exit $rc): the calls of the hypervisor's tools"
sed 's/^/    /' "$ESXI_LAB_DIR/invocations.log"
show
: >"$ESXI_LAB_DIR/invocations.log"
rc=0; "$bin/bin/orvlinkset" || rc=$?
echo "--- second run (exit $rc): only listings"
sed 's/^/    /' "$ESXI_LAB_DIR/invocations.log"
echo "--- diagnostic log"
sed -E 's/^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4} //; s/^/    /' /tmp/NUVORVLog.log
