#!/usr/bin/env bash
# Times a whole synthetic night (eight hours of virtual time) through nightbeacon-sim,
# five runs each way: with --no-screen, and with the screen stream to /dev/null.
# Prints every run's summary and the median real time of each way. Give a second
# simulator (an older build) as BASELINE to time it in turn with the first, run by run.
# Usage: night.sh NIGHTBEACON-SIM [SCENARIO [BASELINE-SIM]]
set -euo pipefail
sim=$(realpath "${1:?usage: night.sh NIGHTBEACON-SIM [SCENARIO [BASELINE-SIM]]}")
scenario=$(realpath "${2:-$(dirname "$0")/../examples/night.scn}")
baseline=${3:+$(realpath "$3")}
runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One run; prints its summary line and leaves its real time in $seconds.
one_run() {
  local label=$1; shift
  rm -f somna.out
  local summary
  summary=$("$@" --summary "$scenario" 2>&1 >/dev/null | tail -n 1)
  echo "$label: $summary"
  seconds=$(sed -n 's/.*real time \([0-9.]*\) s.*/\1/p' <<<"$summary")
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for way in no-screen screen; do
  args=()
  [ "$way" = no-screen ] && args=(--no-screen)
  times=() base_times=()
  for run in $(seq "$runs"); do
    one_run "$way run $run" "$sim" "${args[@]}"
    times+=("$seconds")
    if [ -n "$baseline" ]; then
      if [ "$way" = no-screen ] && ! "$baseline" --help | grep -q -- --no-screen; then
        one_run "$way run $run, baseline (screen to /dev/null)" "$baseline"
      else
        one_run "$way run $run, baseline" "$baseline" "${args[@]}"
      fi
      base_times+=("$seconds")
    fi
  done
  line="$way: median real time $(median "${times[@]}") s over $runs runs"
  if [ -n "$baseline" ]; then
    b=$(median "${base_times[@]}")
    line="$line; baseline $b s; ratio $(awk -v a="$(median "${times[@]}")" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
  fi
  echo "$line"
done
