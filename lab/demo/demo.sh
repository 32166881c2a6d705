#!/usr/bin/env bash
# Runs inside lab/sandbox: every fixed path is private. Each part of the demo shows one
# deliverable against the lab.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
export PATH="$top/build/lab/bin:$PATH"
for part in "$top"/lab/demo/parts/*.sh; do
  [[ -e "$part" ]] || continue
  echo "=== $(basename "$part" .sh)"
  bash "$part" "$top"
done
echo "=== demo finished"
