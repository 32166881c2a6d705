#!/usr/bin/env bash
# The demo's firmware story as a test, inside `lab/sandbox --net --dev --ipmi 1`: orvmirror
# mirrors firmware 1.20.3, the firmware package goes in through the lab broker and the
# pass-through provider, the installation job moves through the controller's phases (62)
# to 50 at the real poll interval, and the next orvmirror start mirrors firmware 1.52.0.
set -uo pipefail
source "$(dirname "$0")/../support/testlib.sh"
out=$(bash "$ORV_SOURCE_DIR/lab/demo/parts/70-firmware-update.sh" "$ORV_SOURCE_DIR" 2>&1)
echo "$out"
first=$(sed -n '/mirrored (exit/,/PROCESSING/p' <<<"$out")
expect "mirrored the old version" 'FW_VERSION = "1.20.3"' "$first"
job=$(sed -n '/the installation job/,/what the controller/p' <<<"$out")
phases=$(grep -o ': 62: [A-Za-z ]*' <<<"$job" | tr '\n' ';')
expect "the phases in order" ": 62: Initialization and Package installation is running;: 62: Transfering file to ORV and Package installation is running;: 62: Updating and Package installation is running;: 62: ORV rebooting and Package installation is running;" "$phases"
expect "then installed" 'JobStatus="1|orv_fw_1.52.0: 50: Package installation successfully.|"' "$job"
expect "the primary bank updated" "bank=primary version=1.52.0" "$out"
last=$(sed -n '/mirrored again/,$p' <<<"$out")
expect "the next start mirrors the new version" 'SCHEMA_STATE = "ready"' "$last"
expect "with the new version" 'FW_VERSION = "1.52.0"' "$last"
finish
