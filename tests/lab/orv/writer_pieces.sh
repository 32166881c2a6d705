#!/usr/bin/env bash
# The virtual controller's CIMOM-like writer as curl sees it: the same GetClass answers as
# the whole writer, in chunks, with "Connection: close" after every N requests, and each
# reconnection resuming the TLS session. Runs inside lab/sandbox --net.
#   writer_pieces.sh ORVSIM LAB_PASSWORD
set -uo pipefail
source "$(dirname "$0")/../../support/testlib.sh"
ORVSIM=$1 LABPW=$2
SRC=${ORV_SOURCE_DIR:?}
sim=
stop_sim() { [[ -n "$sim" ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null; sim=; }
at_finish() { stop_sim; }

mkdir -p /etc/cim/nuv
install -m 0600 "$SRC/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
"$SRC/lab/tls/make-certs" /tmp/tls --install >/dev/null || die "no lab certificates"
pw=$("$LABPW" orvadmin) || die "no lab password"
cat >/tmp/getclass.xml <<'XML'
<?xml version="1.0" encoding="utf-8" ?>
<CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="87872" PROTOCOLVERSION="1.0"><SIMPLEREQ>
<IMETHODCALL NAME="GetClass"><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="cimv2"/>
</LOCALNAMESPACEPATH><IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="CIM_LogicalDevice"/></IPARAMVALUE>
</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>
XML

# run NAME CIM_LINES: seven GetClass requests in one curl run (one connection as long as
# the controller keeps it) into /tmp/NAME_1.xml .. _7.xml, curl's trace in /tmp/NAME.trace.
run() {
  local name=$1
  rm -f /tmp/sim.ready /tmp/handshakes.log
  printf '[orv]\nuser = orvadmin\n[cim]\nlisten = 127.0.0.1\ncert = /tmp/tls/server.pem\n' >/tmp/sim.conf
  printf 'key = /tmp/tls/server.key\nclasses_dir = %s\nhandshake_log = /tmp/handshakes.log\n%b\n' \
    "$SRC/lab/fixtures/cimxml/getclass" "$2" >>/tmp/sim.conf
  "$ORVSIM" /tmp/sim.conf --ready-file /tmp/sim.ready &
  sim=$!
  for _ in $(seq 1 200); do [[ -s /tmp/sim.ready ]] && break; sleep 0.02; done
  curl -sS -v --cacert /tmp/tls/ca.pem -u "orvadmin:$pw" -H 'Content-type: application/xml' \
    -H 'CIMOperation: MethodCall' -H 'CIMMethod: GetClass' -H 'CIMObject: root%2Fcimv2' \
    --data-binary @/tmp/getclass.xml "https://127.0.0.1:5989/cimom?[1-7]" -o "/tmp/${name}_#1.xml" \
    2>"/tmp/$name.trace" || fail "$name: curl failed: $(tail -3 "/tmp/$name.trace")"
  stop_sim
}

run whole ''
run pieces 'writer = chunked\nrequests_per_connection = 3'

[[ $(stat -c %s /tmp/whole_1.xml) -gt 32768 ]] || fail "the answer is too small to come in pieces"
for i in 1 2 3 4 5 6 7; do
  cmp -s /tmp/whole_1.xml "/tmp/pieces_$i.xml" || fail "answer $i in pieces differs from the whole one"
done
chunked=$(grep -ci '^< transfer-encoding: chunked' /tmp/pieces.trace)
closes=$(grep -ci '^< connection: close' /tmp/pieces.trace)
[[ $chunked -eq 7 ]] || fail "$chunked of 7 answers were chunked"
[[ $closes -eq 2 ]] || fail "$closes answers said Connection: close, expected 2 (after the 3rd and 6th)"
grep -qi '^< transfer-encoding' /tmp/whole.trace && fail "the whole writer sent a chunked answer"
# Three connections: one full handshake, then two resumed sessions.
[[ "$(tr '\n' ' ' </tmp/handshakes.log)" == "full resumed resumed " ]] ||
  fail "handshakes: $(tr '\n' ' ' </tmp/handshakes.log)"

finish "the CIMOM-like writer answers as the whole one"
