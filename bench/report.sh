#!/usr/bin/env bash
# Times nightbeacon-report over a log of a million lines: an eight-hour night from
# 23:00 made of level records, with a REM response every 5000 lines and a damaged line
# now and then. Prints the wall and CPU time and the peak memory of three runs.
set -euo pipefail
report=$(realpath "${1:?usage: report.sh NIGHTBEACON-REPORT}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
awk 'BEGIN {
  ORS = "\r\n"
  print "# 3 23: 0: 0 Button Pressed"
  for (i = 1; i < 1000000; i++) {
    t = 82800 + int(i * 28800 / 1000000); d = t % 86400
    h = int(d / 3600); m = int(d % 3600 / 60); s = d % 60
    if (i % 5000 == 1000) printf "#   %2d:%2d:%2d REM Detected, Event Queued\r\n", h, m, s
    else if (i % 5000 == 1001) printf "#   %2d:%2d:%2d Queued REM Detection Processed, LEDs ON\r\n", h, m, s
    else if (i % 5000 == 1002) printf "#   %2d:%2d:%2d LEDs OFF\r\n", h, m, s
    else if (i % 100000 == 7) print "a damaged line"
    else printf "%3d%3d %6d%3d:%2d:%2d\r\n", 100 + i % 13, 2 + i % 11, i % 3600, h, m, s
  }
  print "# 0  7: 0: 0 File Closed"
}' > somna.out
echo "log: $(wc -l < somna.out) lines, $(du -k somna.out | cut -f1) KiB"
for run in 1 2 3; do
  /usr/bin/time -f "run $run: %e s wall, %U s user, %S s system, %M KiB peak" \
    "$report" somna.out -o night.html >/dev/null 2>report.err || { cat report.err; exit 1; }
  tail -n 1 report.err
done
