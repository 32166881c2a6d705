#!/usr/bin/env bash
# Our SLP messages as an independent dissector sees them: a discovery on link 0 against
# the virtual controller is captured, and tshark must decode the Service Request and
# Reply and the Attribute Request and Reply as SLPv2, without malformed-packet warnings,
# carrying the service type, URL and attribute list that went over the link, the
# Attribute Request sent to the controller's agent alone. A second
# run with a reply too large for a datagram must show the overflow flag and the whole
# reply over TCP. Runs inside `lab/sandbox --net`.
set -euo pipefail
: "${ORV_SOURCE_DIR:?}" "${ORV_BINARY_DIR:?}"
NET="$ORV_SOURCE_DIR/lab/net/net"
BIN="$ORV_BINARY_DIR/lab/bin"
work=$(mktemp -d)
# tshark keeps its own files under HOME: keep them in the sandbox's private /tmp.
export HOME="$work"

source "$(dirname "$0")/../support/testlib.sh"
# A failed run leaves its captures in $KEEP when that is set.
at_finish() { if [[ -n "${KEEP:-}" ]]; then cp -r "$work" "$KEEP"; fi; }

mkdir -p /etc/cim/nuv
printf 'slp_wait_ms = 100\nslp_max_wait_ms = 600\n' > /etc/cim/nuv/orv.conf
"$NET" up 1

# capture NAME SCENARIO-TEXT: one discovery, captured into $work/NAME.pcapng and decoded
# into $work/NAME.txt.
capture() {
  local name="$1" sim cap i
  printf '%s\n' "$2" > "$work/$name.conf"
  rm -f "$work/ready"
  "$NET" orv "$BIN/orvsim" "$work/$name.conf" --ready-file "$work/ready" &
  sim=$!
  tshark -i vusb0 -f 'port 427' -w "$work/$name.pcapng" 2>"$work/$name.err" &
  cap=$!
  for ((i = 0; i < 100; i++)); do
    [[ -e "$work/ready" ]] && grep -q Capturing "$work/$name.err" && break
    sleep 0.05
  done
  sleep 0.5  # the capture filter is in place shortly after the banner
  "$BIN/slp_discover" > "$work/$name.out" || true
  sleep 0.3
  kill "$cap" "$sim"
  wait "$cap" "$sim" 2>/dev/null || true
  tshark -r "$work/$name.pcapng" -V > "$work/$name.txt" 2>/dev/null
  # TCP's own notes (connection set-up and closing) are of severity Chat or Note.
  if grep -qiE 'malformed|Severity level: (Warning|Error)' "$work/$name.txt"; then
    grep -iE -B6 'malformed|Severity level: (Warning|Error)' "$work/$name.txt" >&2
    die "$name: tshark reports a problem"
  fi
}

# The decoded text of the SLP messages only, one blank line between messages.
slp_text() { awk '/^Service Location Protocol/{p=1} /^Frame /{p=0} p' "$work/$1.txt"; }

has() { grep -qF -- "$2" <(slp_text "$1") || die "$1: no '$2' in the decoded capture"; }

capture normal '[slp]
generations = 1'
grep -qx 'rc=0 addr=169.254.95.118 http=5988 https=5989' "$work/normal.out" ||
  die "discovery: $(cat "$work/normal.out")"
has normal 'Version: 2'
has normal 'Function: Service Request (1)'
has normal 'Service Type List: management-hardware.NUV:orvunit'
has normal 'Scope List: DEFAULT'
has normal 'Previous Response List: 169.254.95.118'
has normal 'Function: Service Reply (2)'
has normal 'Error Code: No Error (0)'
has normal 'Number of URLs: 1'
has normal 'URL: service:management-hardware.NUV:orvunit://169.254.95.118'
has normal 'Function: Attribute Request (6)'
has normal 'Service URL: service:management-hardware.NUV:orvunit://169.254.95.118'
has normal 'Function: Attribute Reply (7)'
has normal 'Attribute List: (model=orv),(cimxml-port-https=5989),(cimxml-port-http=5988)'
# The attribute request goes to the agent that reported the URL alone.
attr_dst=$(tshark -r "$work/normal.pcapng" -Y 'srvloc.function == 6' -T fields -e ip.dst 2>/dev/null | sort -u)
[[ "$attr_dst" == 169.254.95.118 ]] || fail "attribute requests went to [$attr_dst], not to the agent alone"
# Every reply answers its request's XID.
req_xids=$(slp_text normal | awk '/Function: (Service|Attribute) Request/{r=1} /Function: .* Reply/{r=0} /XID:/{ if (r) print $2 }' | sort -u)
rep_xids=$(slp_text normal | awk '/Function: .* Reply/{r=1} /Function: .* Request/{r=0} /XID:/{ if (r) print $2 }' | sort -u)
[[ -n "$rep_xids" && "$rep_xids" == "$req_xids" ]] || die "XIDs: requests $req_xids replies $rep_xids"

many='[slp]'
for i in $(seq 100 139); do many+=$'\n'"url = service:management-hardware.NUV:orvunit://169.254.95.$i"; done
capture overflow "$many"
grep -q '^rc=0 addr=169.254.95.139 ' "$work/overflow.out" || die "overflow: $(cat "$work/overflow.out")"
has overflow '1... .... .... .... = Overflow: Message will not fit in datagram'
has overflow 'Number of URLs: 40'
has overflow 'URL: service:management-hardware.NUV:orvunit://169.254.95.139'
grep -q 'Transmission Control Protocol' "$work/overflow.txt" || die "overflow: no TCP exchange"

"$NET" down
[[ -n "${KEEP:-}" ]] || rm -rf "$work"
echo "tshark decodes every SLP message as sent"
