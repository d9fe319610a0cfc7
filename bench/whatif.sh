#!/usr/bin/env bash
# Times a what-if grid of 24 combinations over an eight-hour recording (a made-up
# night at the Linux PC's read rate) on every core, and its peak memory beside the
# same grid over a one-hour recording: the peak must not grow with the night.
set -euo pipefail
whatif=$(realpath "${1:?usage: whatif.sh NIGHTBEACON-WHATIF WHATIF_NIGHT}")
night=$(realpath "${2:?usage: whatif.sh NIGHTBEACON-WHATIF WHATIF_NIGHT}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$night" "$work/8h.rec" 8
"$night" "$work/1h.rec" 1
grid=(--set rem-threshold=2..4 --set min-rem-gap=300..600/100 --set alarm-after=2,3)
for hours in 8 1; do
  /usr/bin/time -f "what-if, 24 combinations over ${hours} h on $(nproc) cores: %e s wall, %U s user, %S s system, peak %M KiB" \
    "$whatif" "${grid[@]}" "$work/${hours}h.rec" >/dev/null
done
