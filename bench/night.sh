#!/usr/bin/env bash
# Times a whole synthetic night (eight hours of virtual time) through nightbeacon-sim,
# with the screen stream going to /dev/null, three times; prints each run's summary.
set -euo pipefail
sim=$(realpath "${1:?usage: night.sh NIGHTBEACON-SIM [SCENARIO]}")
scenario=$(realpath "${2:-$(dirname "$0")/../examples/night.scn}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for run in 1 2 3; do
  rm -f somna.out
  "$sim" --summary "$scenario" 2>&1 >/dev/null | sed "s/^/run $run: /"
done
