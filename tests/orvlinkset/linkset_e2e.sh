#!/usr/bin/env bash
# orvlinkset end to end: the lab's USB links (lab/net), the virtual controller's SLP
# service agent (orvsim) and the hypervisor's network tools (lab/esxi), inside
# lab/sandbox --net.
#
#   linkset_e2e.sh CASE      CASE names lab/scenarios/linkset-CASE.conf (stale-lock uses
#                            the "configured" one, two-at-once the "fresh" one) and a
#                            check below
#
# Every command line the program hands to the shell is recorded (a logging /bin/sh for
# this sandbox only) and compared with the expected lines, blanks included.
set -euo pipefail

top=${ORV_SOURCE_DIR:?}
bin=${ORV_BINARY_DIR:?}
case_name=${1:?usage: linkset_e2e.sh CASE}
scenario=${case_name/stale-lock/configured}
scenario="$top/lab/scenarios/linkset-${scenario/two-at-once/fresh}.conf"
net="$top/lab/net/net"
export PATH="$bin/lab/esxi-bin:$PATH"
export ESXI_LAB_DIR=/var/tmp/esxi-lab
commands=/var/tmp/commands.log
diag=/tmp/NUVORVLog.log

CASE=$case_name
source "$(dirname "$0")/../support/testlib.sh"

# --- the lab

record_shell_commands() {
  local sh real=/var/tmp/real-sh wrapper=/var/tmp/logging-sh
  # Once in place, a later run only starts a new record.
  if [[ -e "$real" ]]; then
    : >"$commands"
    return
  fi
  sh=$(readlink -f /bin/sh)
  cp "$sh" "$real"
  cat >"$wrapper" <<EOF
#!$real
[ "\$1" = "-c" ] && printf '%s\n' "\$2" >>$commands
exec $real "\$@"
EOF
  chmod 0755 "$wrapper"
  : >"$commands"
  mount --bind "$wrapper" "$sh"
}

start_lab() {
  mkdir -p /etc/cim/nuv
  install -m 0600 "$top/lab/etc/orv.conf" /etc/cim/nuv/orv.conf
  "$net" up 4 --bare
  "$net" orv "$bin/lab/bin/orvsim" "$scenario" --ready-file /tmp/orvsim.ready \
    >/tmp/orvsim.out 2>&1 &
  for ((i = 0; i < 200; i++)); do
    [[ -s /tmp/orvsim.ready ]] && break
    sleep 0.02
  done
  [[ -s /tmp/orvsim.ready ]] || { cat /tmp/orvsim.out >&2; die "orvsim did not start"; }
  esxi-lab load "$scenario"
  touch /tmp/NUVORVLOG
}

run_linkset() {
  record_shell_commands
  set +e
  "$bin/bin/orvlinkset"
  status=$?
  set -e
}

# --- checks

expect_status() { [[ "$status" -eq "$1" ]] || { show; die "exit status $status, expected $1"; }; }

# The hypervisor commands run, in order, exactly as given (one per argument).
expect_commands() {
  local want got
  want=$(printf '%s\n' "$@")
  got=$(grep -E '^ ?esx' "$commands" || true)
  [[ "$got" == "$want" ]] || {
    diff <(echo "$want") <(echo "$got") >&2 || true
    die "command lines differ (< expected, > run)"
  }
}

expect_log() { grep -qF -- "$1" "$diag" || { show; die "no log line: $1"; }; }

# The IPv4 addresses of a lab link, e.g. "169.254.95.101/24".
addresses() { ip -4 -o addr show dev "$1" | awk '{print $4}' | sort | tr '\n' ' ' | sed 's/ $//'; }
expect_addresses() {
  local got
  got=$(addresses "$1")
  [[ "$got" == "$2" ]] || { show; die "$1 has '$got', expected '$2'"; }
}

# The VMkernel interface of a port group: "NAME ADDRESS NETMASK".
vmk_of() { esxcfg-vmknic -l | awk -v pg="$1" '$2 == pg {print $1, $4, $5}'; }
expect_vmk() {
  local got
  got=$(vmk_of "$1")
  [[ "$got" == "$2" ]] || { show; die "port group $1 has '$got', expected '$2'"; }
}

switches() { esxcfg-vswitch -l | awk 'prev == "Switch" {print $1} {prev = $1}' | tr '\n' ' ' | sed 's/ $//'; }
expect_switches() {
  local got
  got=$(switches)
  [[ "$got" == "$1" ]] || { show; die "switches '$got', expected '$1'"; }
}

show() {
  echo "--- commands" >&2; cat "$commands" >&2 || true
  echo "--- stand-in calls" >&2; cat "$ESXI_LAB_DIR/invocations.log" >&2 || true
  echo "--- diagnostic log" >&2; cat "$diag" >&2 || true
}

# --- the command lines, as the program must write them

L_NICS="esxcfg-nics -l"
L_FULL="esxcfg-vswitch -l | awk -F' ' {'print \$1, \$6'}"
L_USB="esxcfg-vswitch -l | grep vusb | awk -F' ' {'print \$1, \$6'}"
L_WORDS="esxcfg-vswitch -l | awk -F' ' {'print \$1'}"
sw_list() { echo "esxcfg-vswitch -l | grep $1"; }
sw_add() { echo " esxcli network  vswitch  standard   add -v $1"; }
uplink_add() { echo "esxcli network  vswitch  standard     uplink   add  -u $1  -v  $2"; }
pg_add() { echo "esxcli network vswitch  standard  portgroup  add -p   $1  -v $2"; }
vmk_list() { echo "esxcfg-vmknic -l | grep $1"; }
vmk_add() { echo "esxcli network ip   interface    add  -p $1"; }
vmk_name() { echo "esxcfg-vmknic -l | grep  $1 | cut -d' ' -f 1 "; }
start_setup() { echo "esxcli network ip   interface    ipv4 set -i $1 -I $2 -N  255.255.0.0 -t static "; }
start_step() { echo "esxcli network ip   interface ipv4 set -i $1 -I $2 -N  255.255.0.0 -t static "; }
final_addr() { echo "esxcli network ip   interface ipv4 set -i $1 -I $2 -N  255.255.255.0 -t static "; }
rm_switch() { echo " esxcli network  vswitch standard  remove -v  $1"; }
rm_vmk() { echo "esxcli network ip  interface    remove -i  $1"; }
CLEANUP_NONE=("$L_NICS" "$L_FULL" "$L_USB")

# Everything a fresh link n gets, up to its start address.
fresh() {
  local n=$1 vmk=$2
  sw_list "vusb$n"; sw_add "vSwitchUSB$n"; uplink_add "vusb$n" "vSwitchUSB$n"
  pg_add "ORV_Network$n" "vSwitchUSB$n"; vmk_add "ORV_Network$n"; vmk_name "ORV_Network$n"
  start_setup "$vmk" "169.254.30.$((30 + n))"
}

# --- the cases

case_fresh() {
  run_linkset
  expect_status 0
  mapfile -t f < <(fresh 0 vmk1)
  expect_commands "${CLEANUP_NONE[@]}" "${f[@]}" "$(final_addr vmk1 169.254.95.101)"
  expect_log "config_lan_addr: enter, current_ip 169.254.30.30 , current_mask 255.255.0.0, vmk_name vmk1, nic_index 0"
  expect_log "slp orv ip is  169.254.95.118"
  expect_log "config_lan_addr: util_orv_addr_slp_discovery get the ip 169.254.95.101 "
  expect_log "Orvlinkset: exit"
  expect_vmk ORV_Network0 "vmk1 169.254.95.101 255.255.255.0"
  expect_addresses vusb0 "169.254.95.101/24"
  expect_switches "vSwitch0 vSwitchUSB0"
  [[ ! -e /tmp/lauusb_flag ]] || die "lock file left behind"
}

case_configured() {
  run_linkset
  expect_status 0
  expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(vmk_list ORV_Network0)"
  expect_log "config_lan_addr: exit, The same ip, no need re-config "
  expect_addresses vusb0 "169.254.95.101/24"
}

case_no-address() {
  run_linkset
  expect_status 0
  expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(vmk_list ORV_Network0)" \
    "$(start_setup vmk1 169.254.30.30)" "$(final_addr vmk1 169.254.95.101)"
  expect_log "config_lan_addr: enter, current_ip 169.254.30.30 , current_mask 255.255.0.0, vmk_name vmk1, nic_index 0"
  expect_vmk ORV_Network0 "vmk1 169.254.95.101 255.255.255.0"
}

case_silent() {
  run_linkset
  expect_status 0
  expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(vmk_list ORV_Network0)" \
    "$(start_step vmk1 169.254.30.30)" "$(final_addr vmk1 169.254.95.101)"
  expect_log "config_lan_addr: util_orv_addr_slp_discovery failed for the first time"
  expect_log "config_lan_addr: util_orv_addr_slp_discovery failed for the second time, use the default one"
  expect_vmk ORV_Network0 "vmk1 169.254.95.101 255.255.255.0"
  expect_addresses vusb0 "169.254.95.101/24"
}

case_other-subnet() {
  run_linkset
  expect_status 0
  expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(vmk_list ORV_Network0)" \
    "$(final_addr vmk1 169.254.97.101)"
  expect_log "config_lan_addr: config network "
  expect_addresses vusb0 "169.254.97.101/24"
}

case_link1() {
  run_linkset
  expect_status 0
  mapfile -t f < <(fresh 1 vmk0)
  expect_commands "${CLEANUP_NONE[@]}" "${f[@]}" "$(final_addr vmk0 169.254.96.101)"
  expect_log "nic_index 1"
  expect_addresses vusb1 "169.254.96.101/24"
  expect_addresses vusb0 ""
}

case_fail-once() {
  run_linkset
  expect_status 0
  # Link 1 is set up first and so gets the first free interface name.
  mapfile -t f0 < <(fresh 0 vmk1)
  mapfile -t f1 < <(fresh 1 vmk0)
  expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(sw_add vSwitchUSB0)" \
    "${f1[@]}" "$(final_addr vmk0 169.254.96.101)" "${f0[@]}" "$(final_addr vmk1 169.254.95.101)"
  expect_addresses vusb0 "169.254.95.101/24"
  expect_addresses vusb1 "169.254.96.101/24"
}

case_fail-twice() {
  run_linkset
  expect_status 1
  expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(sw_add vSwitchUSB0)" \
    "$(sw_list vusb1)" "$(sw_add vSwitchUSB1)" "$(sw_list vusb0)" "$(sw_add vSwitchUSB0)"
  [[ ! -e /tmp/lauusb_flag ]] || die "lock file left behind"
  if grep -qF "Orvlinkset: exit" "$diag"; then die "a failed run logged its normal exit"; fi
}

# The lock: a file left by an instance that died, and another account's file or link at
# the name, do not stop the run; an instance that holds the lock does.
case_stale-lock() {
  local holder
  : >/tmp/lauusb_flag
  run_linkset
  expect_status 0
  expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(vmk_list ORV_Network0)"
  [[ ! -e /tmp/lauusb_flag ]] || die "lock file left behind"
  if [[ -n "${ORV_LAB_OTHER_UID:-}" ]]; then
    source "$(dirname "$0")/../support/plant.sh"
    victims_make
    for kind in other-file dangling; do
      plant "$kind" /tmp/lauusb_flag
      run_linkset
      expect_status 0
      expect_commands "${CLEANUP_NONE[@]}" "$(sw_list vusb0)" "$(vmk_list ORV_Network0)"
      [[ ! -e /tmp/lauusb_flag && ! -L /tmp/lauusb_flag ]] || die "$kind: lock file left behind"
    done
  fi
  rm -f "$diag"
  flock /tmp/lauusb_flag sleep 30 &
  holder=$!
  for ((i = 0; i < 200; i++)); do
    flock -n /tmp/lauusb_flag true || break
    sleep 0.02
  done
  run_linkset
  kill "$holder"
  expect_status 0
  expect_commands
  expect_log "Orvlinkset: there is another process running."
}

# Two started at once: the links are set up once.
case_two-at-once() {
  record_shell_commands
  "$bin/bin/orvlinkset" & first=$!
  "$bin/bin/orvlinkset" & second=$!
  wait "$first" || die "first exit status $?"
  wait "$second" || die "second exit status $?"
  [[ $(grep -cxF -- "$(sw_add vSwitchUSB0)" "$commands") -eq 1 ]] || { show; die "switch not added once"; }
  expect_vmk ORV_Network0 "vmk1 169.254.95.101 255.255.255.0"
  expect_switches "vSwitch0 vSwitchUSB0"
  [[ ! -e /tmp/lauusb_flag ]] || die "lock file left behind"
}

case_no-usb() {
  run_linkset
  expect_status 0
  expect_commands "$L_NICS" "$L_FULL" "$(vmk_name ORV_Network2)" "$(rm_vmk vmk2)" \
    "$(rm_switch vSwitchUSB2)" "$L_USB"
  expect_switches "vSwitch0"
  expect_addresses vusb2 ""
  expect_log "del_unused_vnic: exit"
}

case_cleanup() {
  run_linkset
  expect_status 0
  expect_commands "$L_NICS" "$L_FULL" \
    "$(vmk_name ORV_Network2)" "$(rm_vmk vmk2)" "$(vmk_name ORV_Extra2)" "$(rm_vmk vmk5)" \
    "$(rm_switch vSwitchUSB2)" "$(vmk_name ORV_Network3)" "$(rm_vmk vmk3)" \
    "$(rm_switch vSwitchUSB3)" "$L_USB" "$L_WORDS" "$(vmk_name ORV_Network1)" "$(rm_vmk vmk4)" \
    "$(sw_list vusb0)" "$(vmk_list ORV_Network0)"
  expect_switches "vSwitchUSB0 vSwitchUSB1 vSwitchBackup"
  expect_vmk ORV_Network1 ""
  esxcfg-vmknic -l | grep -q '^vmk6 .*Backup Network' || die "vmk6 of a switch not ours was removed"
  expect_addresses vusb1 ""
  expect_addresses vusb2 ""
}

case_hostile() {
  run_linkset
  expect_status 1
  expect_commands "$L_NICS" "$L_FULL" "$(sw_list vusb0)" "$(vmk_list ORV_Network0)" \
    "$(sw_list vusb0)" "$(vmk_list ORV_Network0)"
  expect_log "del_unused_vnic: exit, del_failed_switch failed"
  hostile_checks
}

case_hostile-gone() {
  run_linkset
  expect_status 0
  mapfile -t f < <(fresh 0 vmk0)
  expect_commands "${CLEANUP_NONE[@]}" "$L_WORDS" "${f[@]}" "$(final_addr vmk0 169.254.95.101)"
  expect_vmk 'x;touch${IFS}/tmp/injected-semicolon' 'vmk7 N/A N/A'
  hostile_checks
}

hostile_checks() {
  local injected
  injected=$(ls /tmp | grep injected || true)
  [[ -z "$injected" ]] || die "an injected command ran: $injected"
  if grep -qE 'touch|aaaaaaaaaa' "$commands"; then show; die "a hostile name reached the shell"; fi
}

case_tools() {
  # The stand-ins answer bad requests with a message and a non-zero status.
  local bad
  for bad in "esxcli network vswitch standard uplink add -u vusb0 -v vSwitchNone" \
             "esxcli network vswitch standard add -v vSwitch0" \
             "esxcli network vswitch standard portgroup add -p VM Network -v vSwitch0" \
             "esxcli network ip interface ipv4 set -i vmk0 -I 10.0.0.300 -N 255.255.255.0 -t static" \
             "esxcli network ip interface ipv4 set -i vmk0 -I 10.0.0.3 -N 255.0.255.0 -t static" \
             "esxcli network ip interface ipv4 set -i vmk7 -I 10.0.0.3 -N 255.255.255.0 -t static" \
             "esxcli network vswitch standard remove -v vSwitch0" \
             "esxcli network ip interface add -p Nowhere" \
             "esxcli network nothing" "esxcfg-vswitch -x"; do
    if $bad 2>/tmp/err; then die "accepted: $bad"; fi
    [[ -s /tmp/err ]] || die "no message for: $bad"
  done
  esxcli network vswitch standard add -v vSwitchT
  esxcli --foo=1 2>/dev/null && die "accepted an unknown option"
  esxcli network vswitch standard uplink add --uplink-name=vusb2 --vswitch-name vSwitchT
  esxcli network vswitch standard portgroup add -p PG_T -v vSwitchT
  esxcli network ip interface add -p PG_T
  esxcli network ip interface ipv4 set -i vmk1 -I 169.254.97.9 -N 255.255.255.0 -t static
  expect_addresses vusb2 "169.254.97.9/24"
  esxcli network ip interface ipv4 set -i vmk1 -I 169.254.30.32 -N 255.255.0.0 -t static
  expect_addresses vusb2 "169.254.30.32/16"
  esxcli network ip interface remove -i vmk1
  expect_addresses vusb2 ""
  esxcli network vswitch standard remove -v vSwitchT
  grep -qx "0 esxcli network vswitch standard remove -v vSwitchT" "$ESXI_LAB_DIR/invocations.log" ||
    die "call not logged"
  grep -q "^1 esxcli network nothing" "$ESXI_LAB_DIR/invocations.log" || die "failed call not logged"
  # Listings keep the layout the program reads.
  [[ "$(esxcfg-nics -l | awk 'NR > 1 {print $1}' | tr '\n' ' ')" == "vmnic0 vusb0 vusb2 vusb1 vusb3 " ]] ||
    die "nic listing: $(esxcfg-nics -l)"
  [[ "$(esxcfg-vswitch -l | awk '$1 == "vSwitch0" {print $6}')" == vmnic0 ]] || die "uplink column"
  [[ "$(esxcfg-vmknic -l | grep 'Management Network' | cut -d' ' -f 1)" == vmk0 ]] || die "vmknic name"
}

start_lab
declare -F "case_$case_name" >/dev/null || die "no such case"
"case_$case_name"
echo "ok ($case_name)"
