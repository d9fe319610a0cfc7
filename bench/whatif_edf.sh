#!/usr/bin/env bash
# Times a what-if of 100 combinations (5 scales x 5 thresholds x 4 gaps) scored against
# its hypnogram, over a six-hour EDF+ night at 128 samples a second with its stages as
# annotations (the made-up night of tests/hypnogram/staged_night.h), on every core.
set -euo pipefail
whatif=$(realpath "${1:?usage: whatif_edf.sh NIGHTBEACON-WHATIF MAKE_STAGED_NIGHT}")
night=$(realpath "${2:?usage: whatif_edf.sh NIGHTBEACON-WHATIF MAKE_STAGED_NIGHT}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$night" "$work/night.edf" "$work/night.txt" 6 128
/usr/bin/time -f "what-if, 100 combinations over a 6-h EDF night at 128 Hz on $(nproc) cores: %e s wall, %U s user, %S s system, peak %M KiB" \
  "$whatif" "$work/night.edf" --hypnogram "$work/night.edf" --scale 0.5,1,1.5,2,3 \
  --set rem-threshold=2..6 --set min-rem-gap=300..600/100 --rank balance --csv >"$work/table.txt" 2>"$work/err.txt" ||
  { cat "$work/err.txt"; exit 1; }
grep "^what-if" "$work/err.txt"
echo "rows: $(($(wc -l < "$work/table.txt") - 1))"
