# The lab broker with its registrations, for the whole-program tests of the provider and
# of orvprime. Sourced (it sources testlib.sh); expects ORV_BINARY_DIR and ORV_SOURCE_DIR.
source "$(dirname "${BASH_SOURCE[0]}")/testlib.sh"
BROKER="$ORV_BINARY_DIR/lab/bin/cimbroker"
LABLIB="$ORV_BINARY_DIR/lab/lib"
REGDIR=/var/lib/sfcb/registration
PORT=5988
broker_pid=

# install_provider FILE...: puts libraries into /usr/lib/cim
install_provider() { mkdir -p /usr/lib/cim; for f in "$@"; do cp "$f" /usr/lib/cim/; done; }

# start_broker REGFILE... [-- BROKER-OPTIONS...]: a broker on $PORT with these registrations
start_broker() {
  rm -rf "$REGDIR"; mkdir -p "$REGDIR"
  while [[ $# -gt 0 && "$1" != "--" ]]; do cp "$1" "$REGDIR/"; shift; done
  [[ "${1:-}" == "--" ]] && shift
  rm -f /tmp/cimbroker.ready
  "$BROKER" --port "$PORT" --regdir "$REGDIR" --classes "$ORV_SOURCE_DIR/provider/reg" \
    --ready-file /tmp/cimbroker.ready "$@" >/tmp/cimbroker.out 2>&1 &
  broker_pid=$!
  local i
  for i in $(seq 1 100); do
    [[ -s /tmp/cimbroker.ready ]] && return 0
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "broker did not come up:"; cat /tmp/cimbroker.out
  return 1
}

stop_broker() {
  [[ -n "$broker_pid" ]] || return 0
  kill "$broker_pid" 2>/dev/null
  wait "$broker_pid" 2>/dev/null
  broker_pid=
  # The providers run inside the broker: a sanitizer report or a broken ownership rule there
  # is a failure here.
  if grep -q -E "ERROR: (Address|Leak)Sanitizer|runtime error:|ownership rule broken" /tmp/cimbroker.out; then
    fail "report in the broker:"
    grep -E -A20 "Sanitizer|runtime error:|ownership rule broken" /tmp/cimbroker.out | head -60
  fi
}

# drav_request SVC URI-LIST: one InstallFromURI through wbemcli, asked again while the
# previous worker is still ending (it logs its end just before it gives up the busy
# state); the answer in $out and the job it names in $job
drav_request() {
  local i
  for i in $(seq 1 50); do
    out=$(wbemcli cm "$1" InstallFromURI.URI="$2" 2>&1)
    [[ "$out" == *"An installation process is running"* ]] || break
    sleep 0.1
  done
  job=$(sed -n 's/.*InstanceID="\([^"]*\)".*/\1/p' <<<"$out")
}

# descriptor FILE ID NAME TYPE CATEGORY: a package descriptor whose payload is ID.bin
descriptor() {
  local p
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<INSTANCE CLASSNAME="NUV_SoftwarePackage">'
    for p in "Name string $3" "type uint16 $4" "category string $5" "payload string $2.bin" \
      "identificationCode string $2"; do
      read -r name type value <<<"$p"
      printf '  <PROPERTY NAME="%s" TYPE="%s">\n    <VALUE>%s</VALUE>\n  </PROPERTY>\n' \
        "$name" "$type" "$value"
    done
    echo '</INSTANCE>'
  } >"$1"
}

# brocade_sections: the lab vendors' Brocade adapter (a model 425 with its port controller,
# DeviceID 1000) and its installation service, as sections of /etc/cim/lab/vendors.conf
brocade_sections() {
  cat <<'SC'
[brocade.instance]
class = BROCADE_PhysicalPackage
keys = InstanceID
InstanceID = pp1
Model = 425
SerialNumber = BUK0001
[brocade.instance]
class = BROCADE_PortController
keys = CreationClassName DeviceID SystemCreationClassName SystemName
CreationClassName = BROCADE_PortController
DeviceID = 1000
SystemCreationClassName = BROCADE_ComputerSystem
SystemName = host1
Name = BUK0001
[brocade.instance]
class = BROCADE_HBASoftwareInstallationService
keys = CreationClassName SystemName Name SystemCreationClassName
CreationClassName = BROCADE_HBASoftwareInstallationService
SystemName = host1
Name = Brocade Adapter Software Update Service
SystemCreationClassName = BROCADE_ComputerSystem
SC
}

# finish (testlib.sh) stops the broker first.
at_finish() { stop_broker; }
