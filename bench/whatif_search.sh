#!/usr/bin/env bash
# Times the what-if over scored nights: a search with a budget of 300 combinations
# over three made-up 6-hour nights at 128 samples a second, and a grid of 1000
# combinations over one such night, each on every core; then what one run costs, part
# by part (process start, replay, log counting).
set -euo pipefail
usage="usage: whatif_search.sh NIGHTBEACON-WHATIF SCORED_NIGHT WHATIF_COST"
whatif=$(realpath "${1:?$usage}")
scored_night=$(realpath "${2:?$usage}")
cost=$(realpath "${3:?$usage}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 2 3; do
  "$scored_night" "$work/night$n.edf" "$work/night$n.txt" "$n" 6 128
done
printf 'night1.edf night1.txt\nnight2.edf night2.txt\nnight3.edf night3.txt\n' >"$work/three.txt"
printf 'night1.edf night1.txt\n' >"$work/one.txt"
/usr/bin/time -f "search, budget 300, three 6-hour nights at 128 Hz, $(nproc) cores: %e s wall, %U s user, %S s system, peak %M KiB" \
  "$whatif" --nights "$work/three.txt" --search --budget 300 | grep -E '^(Searched|Best:)'
/usr/bin/time -f "grid of 1000 combinations, one 6-hour night at 128 Hz, $(nproc) cores: %e s wall, %U s user, %S s system, peak %M KiB" \
  "$whatif" --nights "$work/one.txt" --set rem-threshold=1..10 --set min-rem-gap=300..750/50 \
  --set flash-duration=60..240/20 --csv | wc -l | sed 's/^/grid rows with the head: /'
"$cost" "$work/night1.edf" "$work/night1.txt"
