#!/usr/bin/env bash
# orvmirror against the lab controller, inside `lab/sandbox --net --dev --ipmi 2`: the
# start cycle (mirror, acknowledge, nothing to do), a new firmware version, a new node
# count, one and two nodes, the restricted class set, both controller generations' version
# rules (in detail), faulty classes and a certificate that does not verify (no plain HTTP then).
#
#   mirror_e2e.sh ORVMIRROR FIXTURES
set -uo pipefail
ORVMIRROR="$1"
export ORV_CIM_CLASSES="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/mirror_lab.sh"
. "$HERE/orvmirror_checks.sh"
SCEN="$ORV_SOURCE_DIR/lab/scenarios"
STATE=/etc/cim/nuv/orv_fw_schema
LOG=/tmp/NUVORVLog.log
REQ=/tmp/cim-requests.log
STAGE=/tmp/opp/stage
REG="$STAGE/regs/nuvopp.reg"
MARKER=/var/lib/sfcb/registration/vmw_orvpassthru-providerRegister
CASE=setup

source "$(dirname "$0")/../support/testlib.sh"

mirror_lab_up || { echo "lab set-up failed"; exit 1; }
touch /tmp/NUVORVLOG

state_value() { sed -n "s/^$1 = \"\(.*\)\"$/\1/p" "$STATE"; }

expect_state() {
  local got
  got="$(state_value SCHEMA_STATE)/$(state_value FW_VERSION)/$(state_value ORV_NODE_NUM)"
  [[ "$got" == "$1" ]] || { fail "state $got, expected $1"; cat "$STATE"; }
}

fresh() {
  rm -rf /tmp/opp /tmp/opp_work "$STATE" "$LOG" "$REQ" /var/lib/sfcb/registration /bootbank/cimstgc.tgz
}

# start EXPECTED_STATUS: one start; when it forked a worker, waits for the worker's end.
start() {
  orvmirror_start "$ORVMIRROR" "$LOG"
  local rc=$?
  if [[ $rc -eq 124 ]]; then
    fail "the worker did not finish"
    cut -c26- "$LOG" | tail -20
  elif [[ $rc -ne $1 ]]; then
    fail "exit status $rc, expected $1"
  fi
}

getclass_count() { grep -c " GetClass " "$REQ" 2>/dev/null || true; }

# The fixture classes of a namespace directory, sorted.
fixture_classes() { (cd "$ORV_CIM_CLASSES/$1" && ls *.xml | sed 's/\.xml$//' | sort); }
mof_classes() { sed -n 's|^// ||p' "$1" | sort; }
reg_classes() { sed -n 's|^\[\(.*\)\]$|\1|p' "$REG" | sort; }

# expect_staged NODES: every node's MOF tree holds every fixture class, each declared
# whole; the registration file has one entry per class with its namespace list.
expect_staged() {
  local n=$1 i ns
  for ((i = 0; i < n; i++)); do
    for ns in cimv2 interop; do
      local mof="$STAGE/mofs/nuv/orv$i/$ns/$ns.mof"
      [[ -f "$mof" ]] || { fail "no $mof"; continue; }
      [[ "$(mof_classes "$mof")" == "$(fixture_classes "$ns")" ]] || fail "classes of $mof"
      [[ "$(grep -c '^class ' "$mof")" -eq "$(fixture_classes "$ns" | wc -l)" ]] || fail "class declarations in $mof"
      [[ "$(grep -c '^};$' "$mof")" -eq "$(fixture_classes "$ns" | wc -l)" ]] || fail "class ends in $mof"
      cmp -s "$mof" "$STAGE/mofs/nuv/orv0/$ns/$ns.mof" || fail "node $i differs from node 0"
    done
  done
  [[ -d "$STAGE/mofs/nuv/orv$n" ]] && fail "a MOF tree for node $n"
  [[ "$(reg_classes)" == "$( (fixture_classes cimv2; fixture_classes interop) | sort)" ]] || fail "registration entries"
  local want_cimv2="" want_interop=""
  for ((i = 0; i < n; i++)); do want_cimv2+=" nuv/orv$i/cimv2"; want_interop+=" nuv/orv$i/interop"; done
  [[ "$(grep -c "^   namespace:$want_cimv2\$" "$REG")" -eq "$(fixture_classes cimv2 | wc -l)" ]] || fail "cimv2 namespace lines"
  [[ "$(grep -c "^   namespace:$want_interop\$" "$REG")" -eq "$(fixture_classes interop | wc -l)" ]] || fail "interop namespace lines"
  # Associations: the classes whose own qualifiers say so.
  local assoc
  assoc=$(grep -l '<QUALIFIER NAME="Association"' "$ORV_CIM_CLASSES"/cimv2/*.xml "$ORV_CIM_CLASSES"/interop/*.xml | wc -l)
  [[ "$(grep -c '^   type: association instance method$' "$REG")" -eq "$assoc" ]] || fail "association entries"
  [[ -e /tmp/opp/stage_tmp ]] && fail "the conversion tree is left"
  return 0
}

tree_sum() { (cd "$STAGE" && find . -type f | sort | xargs sha256sum; find . | sort) | sha256sum; }

# ---------------------------------------------------------------------------------------
CASE="fresh start, first generation, one node"
fresh
orvsim_start "$SCEN/mirror-v1.conf" || exit 1
start 0
expect_state ready/1.20.3/1
expect_staged 1
[[ "$(getclass_count)" -eq 33 ]] || fail "$(getclass_count) GetClass requests"
grep " GetClass " "$REQ" | grep -qv "^https " && fail "GetClass over plain HTTP"
grep -q 'get_orv_fw_version:  get version successfully , it is 1.20.3 ' "$LOG" || fail "version log line"

CASE="the next start acknowledges"
start 1
expect_state check/1.20.3/1

CASE="the start after that finds nothing to do"
mkdir -p "$(dirname "$MARKER")" && touch "$MARKER"
before=$(tree_sum)
: >"$REQ"
start 0
expect_state check/1.20.3/1
[[ "$(tree_sum)" == "$before" ]] || fail "the staging changed"
[[ "$(getclass_count)" -eq 0 ]] || fail "classes fetched"
grep -q 'register file already file exist, exit' "$LOG" || fail "log line"

CASE="a new firmware version mirrors again"
orvsim_start "$(scenario_with "$SCEN/mirror-v1.conf" VersionString=string:1.21.0)" || exit 1
: >"$REQ"
start 0
expect_state ready/1.21.0/1
expect_staged 1
[[ "$(getclass_count)" -eq 33 ]] || fail "$(getclass_count) GetClass requests"

CASE="a new node count re-stages from the saved stage"
start 1
# The broker's saved stage: what it took over from the staging tree.
mkdir -p /tmp/saved/var/lib/sfcb/stage && cp -r "$STAGE"/. /tmp/saved/var/lib/sfcb/stage/
tar -zcf /bootbank/cimstgc.tgz -C /tmp/saved var && rm -rf /tmp/saved "$STAGE"
orvsim_start "$(scenario_with "$SCEN/mirror-2nodes.conf" VersionString=string:1.21.0)" || exit 1
: >"$REQ"
start 0
expect_state ready/1.21.0/2
expect_staged 2
[[ "$(getclass_count)" -eq 0 ]] || fail "classes fetched"
grep -q 'porpulate_orv_reposity successfully, exit' "$LOG" || fail "re-staging log line"

CASE="fresh start with two nodes"
fresh
start 0
expect_state ready/1.21.0/2
expect_staged 2

CASE="the restricted class set"
fresh
orvsim_start "$SCEN/mirror-v1.conf" || exit 1
touch /tmp/CERT_FLAG
start 0
rm -f /tmp/CERT_FLAG
expect_state ready/1.20.3/1
want="CIM_InstalledSoftwareIdentity
CIM_SoftwareIdentity
NUV_ComputerSystem
NUV_ManagementController"
[[ "$(reg_classes)" == "$want" ]] || { fail "registered classes"; reg_classes; }
[[ "$(grep " GetClass " "$REQ" | awk '{print $5}' | sort)" == "$want" ]] || fail "fetched classes"
grep -q 'get_class_schema new: enter, namespace is  root/interop' "$LOG" || fail "log line"

CASE="repeated and unusable namespace names"
fresh
ns_scenario=$(scenario_add "$SCEN/mirror-v1.conf" cim "auto_namespaces = 0")
# "root" (no classes) is part of the later name "root/cimv2" but a namespace of its own.
printf '\n[cim.namespace]\nname = %s\nclasses = %s\n' root/cimv2 cimv2 root/interop interop root "" >>"$ns_scenario"
for name in root/cimv2 root root/interop "../../etc" root/cimv2; do
  printf '\n[cim.instance]\nnamespace = root/interop\nclass = CIM_Namespace\nkeys = Name\nName = string:%s\n' "$name" >>"$ns_scenario"
done
orvsim_start "$ns_scenario" || exit 1
start 0
expect_state ready/1.20.3/1
got=$(cut -c26- "$LOG" | sed -n 's/^get_class_schema: enter, namespace is  //p')
[[ "$got" == $'root\nroot/interop\nroot/cimv2' ]] || { fail "namespaces processed"; echo "$got"; }
grep -q 'not a CIM namespace name, skipped: ../../etc' "$LOG" || fail "no diagnostic line for ../../etc"
[[ -e /tmp/opp/etc || -e "$STAGE/mofs/nuv/orv0/etc" ]] && fail "a path outside the staging names"
expect_staged 1

CASE="second generation: the current identity of the management controller"
fresh
orvsim_start "$SCEN/mirror-v2.conf" || exit 1
start 0
expect_state ready/2.1.0/1
grep -q 'It is testing ORVv2  find the target instanceID   NUV:CIM:FW-A' "$LOG" || fail "association log line"

CASE="second generation: three identities, the last one counts"
fresh
orvsim_start "$(scenario_with "$SCEN/mirror-v2.conf" "TargetTypes=string[]:BIOS|ORV")" || exit 1
start 0
expect_state ready/7.7/1
grep -q 'with new interface' "$LOG" && fail "the association was consulted"

# The finer version rules, each a controller of its own (restricted class set, to keep
# the runs short).
identity() {  # INSTANCE_ID TARGET_TYPES(empty: none) VERSION
  printf '\n[cim.instance]\nnamespace = root/cimv2\nclass = CIM_SoftwareIdentity\nkeys = InstanceID\n'
  printf 'InstanceID = string:%s\n' "$1"
  [[ -n "$2" ]] && printf 'TargetTypes = string[]:%s\n' "$2"
  printf 'VersionString = string:%s\n' "$3"
}
association() {  # ANTECEDENT_INSTANCE_ID DEPENDENT_CLASS STATUS_LIST
  printf '\n[cim.instance]\nnamespace = root/cimv2\nclass = CIM_ElementSoftwareIdentity\nkeys = Antecedent,Dependent\n'
  printf 'Antecedent = reference:root/cimv2:CIM_SoftwareIdentity.InstanceID="%s"\n' "$1"
  printf 'Dependent = reference:root/cimv2:%s.Name="orv0"\n' "$2"
  printf 'ElementSoftwareStatus = uint16[]:%s\n' "$3"
}
# version_case WHAT EXPECTED_STATE GENERATIONS CIM_LINES SECTIONS
version_case() {
  CASE="version rule: $1"
  fresh
  local scen
  scen=$(mktemp /tmp/scenario.XXXXXX)
  printf '[orv]\n\n[ipmi]\n\n[slp]\ngenerations = %s\n\n[cim]\nrequest_log = %s\n%s\n%s\n' "$3" "$REQ" "$4" "$5" >"$scen"
  orvsim_start "$scen" || { fail "orvsim did not start"; return; }
  touch /tmp/CERT_FLAG
  start 0
  rm -f /tmp/CERT_FLAG
  expect_state "$2"
}
mkdir -p /tmp/classes-no-esi && cp -r "$ORV_CIM_CLASSES"/. /tmp/classes-no-esi/ &&
  find /tmp/classes-no-esi -name 'CIM_ElementSoftwareIdentity.xml' -delete
two_v2="$(identity NUV:CIM:FW-A 'ORV2' 2.1.0; identity NUV:CIM:FW-B 'BIOS|ORV' 2.0.9)"
version_case "first generation: InstanceID ORV in any case, the first one counts" ready/3.3/1 1 "" \
  "$(identity BIOS '' 0.1; identity orv '' 3.3; identity ORV '' 9.9)"
version_case "the association names the first identity in another letter case" ready/2.1.0/1 2 "" \
  "$two_v2$(association nuv:cim:fw-a NUV_ManagementController '2')"
version_case "only the first association of the controller with status Current counts" ready/2.0.9/1 2 "" \
  "$two_v2$(association NUV:CIM:FW-A CIM_ComputerSystem '2'; association NUV:CIM:FW-A NUV_ManagementController '6|3';
            association NUV:CIM:OTHER NUV_ManagementController '2'; association NUV:CIM:FW-A NUV_ManagementController '2')"
version_case "a controller that cannot answer the association keeps the last identity's version" ready/2.0.9/1 2 \
  "classes_dir = /tmp/classes-no-esi" "$two_v2"
grep -q 'with new interface' "$LOG" || fail "the association was not tried"

CASE="a CIM error for every class leaves the comment lines and the entries"
fresh
orvsim_start "$(scenario_add "$SCEN/mirror-v1.conf" cim "fault = cim-error" "fault_method = GetClass")" || exit 1
start 0
expect_state ready/1.20.3/1
mof="$STAGE/mofs/nuv/orv0/cimv2/cimv2.mof"
[[ "$(grep -vc '^// ' "$mof")" -eq 0 ]] || fail "more than comment lines"
[[ "$(mof_classes "$mof")" == "$(fixture_classes cimv2)" ]] || fail "comment lines"
[[ "$(reg_classes | wc -l)" -eq 33 ]] || fail "registration entries"

CASE="one class answered with HTTP 500, one cut short: both left out, the rest mirrored"
fresh
# The fault proxy speaks plain HTTP: the mode without a trust anchor.
sed -i '/^orv_ca_file/d' /etc/cim/nuv/orv.conf
proxied=$(scenario_add "$SCEN/mirror-v1.conf" cim "listen = 127.0.0.1" "https = 0" "http_port = 15988")
orvsim_start "$proxied" || exit 1
"$LABNET" orv python3 "$HERE/fault_proxy.py" 169.254.95.118:5988 127.0.0.1:15988 \
  --fail CIM_Fan --cut NUV_Foo >/tmp/proxy.out 2>&1 &
PROXY=$!
for _ in $(seq 1 100); do grep -q ready /tmp/proxy.out 2>/dev/null && break; sleep 0.05; done
start 0
kill $PROXY 2>/dev/null; wait $PROXY 2>/dev/null
echo "orv_ca_file = /etc/cim/nuv/lab-ca.pem" >>/etc/cim/nuv/orv.conf
expect_state ready/1.20.3/1
mof="$STAGE/mofs/nuv/orv0/cimv2/cimv2.mof"
[[ "$(mof_classes "$mof")" == "$(fixture_classes cimv2 | grep -vx 'CIM_Fan\|NUV_Foo')" ]] || fail "classes of $mof"
[[ "$(grep -c '^class ' "$mof")" -eq "$(grep -c '^};$' "$mof")" ]] || fail "a class is half written"
grep -q 'NUV_Foo\|CIM_Fan' "$REG" && fail "a failed class is registered"
[[ "$(reg_classes | wc -l)" -eq 31 ]] || fail "registration entries"
grep " GetClass " "$REQ" | grep -q "NUV_Foo" || fail "NUV_Foo was not asked for"

CASE="a certificate that does not verify: HTTPS refused, nothing over plain HTTP"
fresh
sed -i "s|^orv_ca_file = .*|orv_ca_file = $LAB_TLS/wrong-ca.pem|" /etc/cim/nuv/orv.conf
orvsim_start "$SCEN/mirror-v1.conf" || exit 1
start 0
sed -i "s|^orv_ca_file = .*|orv_ca_file = /etc/cim/nuv/lab-ca.pem|" /etc/cim/nuv/orv.conf
[[ "$(state_value SCHEMA_STATE)" == check ]] || fail "state $(state_value SCHEMA_STATE)"
[[ ! -e "$REG" ]] || fail "staged"
grep -q '^http ' "$REQ" 2>/dev/null && fail "a request over plain HTTP"
grep -q 'check_schema : https to 169.254.95.118:5989 failed: .*SSL certificate problem' "$LOG" ||
  fail "the certificate error is not in the log"

orvsim_stop
finish "all mirror cases passed"
