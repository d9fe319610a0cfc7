#!/usr/bin/env bash
# nightbeacon-sim as a command: --help, command-line and scenario errors (exit 2 and
# NAME:LINE on standard error, the program not run), a whole run's screen stream and
# trace byte for byte, a run ended by F1, a run that passes its limit (exit 3), and a
# power cut (exit 4, the log as the disk kept it).
# Usage: sim_command.sh NIGHTBEACON_SIM FIXTURES_DIR
set -u

Sim=$(realpath "$1")
[ -x "$Sim" ] || { echo "FAIL: no simulator at $1" >&2; exit 1; }
Fixtures=$(realpath "$2")
Work=$(mktemp -d /tmp/nightbeacon-sim-command-XXXXXX)
trap 'rm -rf "$Work"' EXIT
cd "$Work" || exit 1

Failures=0
fail() {
    echo "FAIL: $*" >&2
    Failures=$((Failures + 1))
}

# Runs the simulator with the given arguments; leaves Code, and out/err files.
run() {
    rm -f somna.out trace.txt
    "$Sim" "$@" >out 2>err
    Code=$?
}

# ---- --help ----------------------------------------------------------------------

run --help
[ "$Code" = 0 ] || fail "--help exits $Code"
grep -q '^usage: nightbeacon-sim' out || fail "--help prints no usage line"
for Word in clock 'cost read' limit key type line button sensor break 'log remove' 'disk full' --no-screen; do
    grep -q -- "$Word" out || fail "--help does not mention '$Word'"
done
[ -s err ] && fail "--help writes to standard error"

# ---- command-line errors -------------------------------------------------------------

run
[ "$Code" = 2 ] || fail "no scenario: exit $Code"
run --trace
[ "$Code" = 2 ] || fail "--trace without a file: exit $Code"
run missing.scn
[ "$Code" = 2 ] || fail "a missing scenario file: exit $Code"
grep -q '^missing.scn:' err || fail "a missing scenario file: $(cat err)"
mkdir folder.scn
run folder.scn
[ "$Code" = 2 ] || fail "a directory as the scenario: exit $Code, not 2"
grep -q '^folder.scn:0: cannot be read' err || fail "a directory as the scenario: '$(cat err)'"
[ -e somna.out ] && fail "a directory as the scenario: the program ran"

# ---- scenario errors: exit 2, NAME:LINE: ..., nothing run ------------------------------

# Each case: the line the error is on, then the scenario (\n between lines).
Error_Cases=(
    '2|clock 23:00:00.00\nclock 22:00:00.00'
    '2|cost read 5\ncost read 6'
    '4|limit 10\ncost poll 1\ncost read 1\nlimit 30'
    '3|cost line 5\ncost poll 1\ncost line 6'
    '2|at 0 key Enter\nat 1 key Foo'
    '3|# a comment\n\nat x key Enter'
    '2|limit 10\nbogus 1'
    '1|at 1 sensor 65536'
    '1|at 1 sensor -32769'
    '1|at 1 sensor 12 x'
    '1|at 1 button sideways'
    '1|at 1 disk full'
    '1|at 1 disk full -3'
    '1|at 1 log delete'
    '1|at 1.1234567 break'
    '1|at 1 break now'
    '1|at 1 key'
    '1|at 1'
    '1|clock 24:00:00.00'
    '1|clock 23:00'
    '1|clock +1:00:00.00'
    '1|clock 1:2:3.456'
    '1|limit soon'
    '1|cost screen 5'
    '4|at 0 key Enter Enter\nat 1 line 5 # typed, not a comment\n\nat 2 key F13'
    '1|at 1 type a\000b'
    '2|at 0 key Enter\nat 1 line \0335'
    '1|at 1 type 1\0012'
    '1|at 1 line x\177'
    '1|at 1 type \015x'
)
for Case in "${Error_Cases[@]}"; do
    Line=${Case%%|*}
    Text=${Case#*|}
    printf "$Text\n" > bad.scn
    run bad.scn
    Shown=$(printf '%s' "$Text" | sed 's/\\n/ | /g')
    [ "$Code" = 2 ] || fail "'$Shown': exit $Code, not 2"
    head -n 1 err | grep -q "^bad.scn:$Line: ." || fail "'$Shown': stderr '$(head -n 1 err)', not bad.scn:$Line: ..."
    [ -s out ] && fail "'$Shown': the program ran (standard output is not empty)"
    [ -e somna.out ] && fail "'$Shown': the program ran (somna.out was made)"
done

# A Tab is the one control key that 'type' and 'line' take.
printf 'limit 1\nat 0 type a\tb\n' > tab.scn
run tab.scn
[ "$Code" = 3 ] || fail "a Tab in 'type': exit $Code, not 3: $(cat err)"

printf 'limit 10\nat 1 key Nope\n' | "$Sim" - >out 2>err
Code=$?
[ "$Code" = 2 ] || fail "an error on standard input: exit $Code"
grep -q '^-:2: ' err || fail "an error on standard input: '$(cat err)'"

# What a scenario says reaches the terminal escaped: no escape sequence gets through.
printf 'x\033[31m 1\n' > escape.scn
run escape.scn
[ "$Code" = 2 ] || fail "an escape sequence in a statement: exit $Code"
grep -qF "escape.scn:1: unknown statement 'x\x1B[31m'" err || fail "an escape sequence in a statement: '$(cat -A err)'"
grep -q "$(printf '\033')" err && fail "an escape byte reached standard error"

# A damaged night is refused before the run, also when the scenario's limit spares
# the parser its pass through the night; accepted, the run goes ahead.
cp "$Fixtures/../../examples/synthetic-night.rec" night.rec
Size=$(stat -c %s night.rec)
Byte=$(od -An -tu1 -j $((Size / 2)) -N1 night.rec | tr -d ' ')
printf "\\$(printf '%03o' $((255 - Byte)))" | dd of=night.rec bs=1 seek=$((Size / 2)) conv=notrunc status=none
printf 'replay night.rec\nlimit 5\n' > damaged.scn
run --no-screen damaged.scn
[ "$Code" = 1 ] || fail "a damaged night: exit $Code, not 1"
grep -q "^night.rec: the recording is damaged at byte [0-9]*: the last [0-9]* bytes of $Size " err ||
    fail "a damaged night: '$(cat err)'"
[ -e somna.out ] && fail "a damaged night: the program ran"
run --no-screen --accept-damaged damaged.scn
[ "$Code" = 3 ] || fail "a damaged night accepted: exit $Code, not 3: $(cat err)"

# ---- a whole run: the screen stream and the trace ---------------------------------------

run --trace trace.txt "$Fixtures/start.scn"
[ "$Code" = 255 ] || fail "start.scn: exit $Code, not 255 (Ctrl-Break)"
cmp -s out "$Fixtures/start.screen" || fail "start.scn: the screen differs: $(diff <(cat -A out) <(cat -A "$Fixtures/start.screen") | head -20)"
cmp -s trace.txt "$Fixtures/start.trace" || fail "start.scn: the trace differs: $(diff trace.txt "$Fixtures/start.trace" | head -20)"
[ -s err ] && fail "start.scn: standard error is not empty: $(cat err)"
[ -e somna.out ] && [ ! -s somna.out ] || fail "start.scn: no empty somna.out was created"

# The same scenario from standard input gives the same screen.
rm -f somna.out
"$Sim" - < "$Fixtures/start.scn" >out 2>err
Code=$?
[ "$Code" = 255 ] || fail "start.scn on standard input: exit $Code"
cmp -s out "$Fixtures/start.screen" || fail "start.scn on standard input: the screen differs"

# --no-screen: nothing on standard output, the same trace and log.
rm -f somna.out
"$Sim" --no-screen --trace trace.txt "$Fixtures/start.scn" >out 2>err
Code=$?
[ "$Code" = 255 ] || fail "start.scn with --no-screen: exit $Code"
[ -s out ] && fail "start.scn with --no-screen: the screen was written"
cmp -s trace.txt "$Fixtures/start.trace" || fail "start.scn with --no-screen: the trace differs"
[ -e somna.out ] && [ ! -s somna.out ] || fail "start.scn with --no-screen: no empty somna.out"

# A longer run (megabytes of screen): the screen is the same whether the trace is
# taken or not, and the trace and the log are the same without the screen.
printf 'clock 23:00:00.00\nat 0 key Enter Enter\nat 0 sensor 100 110 100 120\nat 1 button press\nat 90 key F1\n' > long.scn
run --trace long.trace long.scn
mv out long.screen; mv somna.out long.log
run long.scn
cmp -s out long.screen || fail "long.scn: the screen differs when no trace is taken"
[ "$(wc -c < long.screen)" -gt 1000000 ] || fail "long.scn: only $(wc -c < long.screen) bytes of screen"
run --no-screen --trace trace.txt long.scn
[ -s out ] && fail "long.scn with --no-screen: the screen was written"
cmp -s trace.txt long.trace || fail "long.scn with --no-screen: the trace differs"
cmp -s somna.out long.log || fail "long.scn with --no-screen: the log differs"

# ---- a run ended by F1 ---------------------------------------------------------------

printf 'clock 23:00:00.00\nat 0 key Enter Enter F1\n' > f1.scn
run --trace trace.txt f1.scn
[ "$Code" = 0 ] || fail "F1: exit $Code"
[ "$(tail -n 1 out)" = "File Closed" ] || fail "F1: the screen ends in '$(tail -n 1 out)'"
tail -n 1 trace.txt | grep -Eq '^[0-9]+\.[0-9]{6} exit 0$' || fail "F1: the trace ends in '$(tail -n 1 trace.txt)'"
tail -n 2 trace.txt | head -n 1 | grep -Eq '^[0-9]+\.[0-9]{6} line File Closed$' || fail "F1: no 'File Closed' line in the trace"
[ "$(cat somna.out)" = $'# 0 23: 0: 0 File Closed\r' ] || fail "F1: the log holds '$(cat -A somna.out)'"
[ -s err ] && fail "F1: standard error is not empty: $(cat err)"

# ---- the limit ---------------------------------------------------------------------

printf 'limit 1.5\nat 1 key Enter\n' > limit.scn
run --trace trace.txt limit.scn
[ "$Code" = 3 ] || fail "limit: exit $Code, not 3"
[ "$(tail -n 1 trace.txt)" = "1.500000 limit" ] || fail "limit: the trace ends in '$(tail -n 1 trace.txt)'"
grep -q 'exit' trace.txt && fail "limit: an exit line in the trace"
[ -s err ] || fail "limit: nothing said on standard error"
[ "$(tail -n 1 out)" = "<Press Any Key to Start NightBeacon>" ] || fail "limit: the screen so far was not kept"

# ---- a power cut --------------------------------------------------------------------

# The button record is synced at once; the level records of the last second are not.
printf 'at 0 key Enter Enter\nat 1 button press\nat 2 sensor 100 110\nat 2.5 power cut\n' > cut.scn
run --trace trace.txt cut.scn
[ "$Code" = 4 ] || fail "power cut: exit $Code, not 4"
[ "$(tail -n 1 trace.txt)" = "2.500000 power cut" ] || fail "power cut: the trace ends in '$(tail -n 1 trace.txt)'"
grep -q 'exit' trace.txt && fail "power cut: an exit line in the trace"
[ "$(cat err)" = "nightbeacon-sim: the power was cut" ] || fail "power cut: standard error says '$(cat err)'"
[ "$(cat somna.out)" = $'# 3  0: 0: 0 Button Pressed\r' ] || fail "power cut: the log holds '$(cat -A somna.out)'"

if [ "$Failures" -gt 0 ]; then
    echo "$Failures check(s) failed" >&2
    exit 1
fi
echo "nightbeacon-sim: all checks passed"
