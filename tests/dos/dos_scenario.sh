#!/usr/bin/env bash
# One end-to-end scenario of NIGHTBCN.COM in DOSBox:
#   dos_scenario.sh NAME NIGHTBCN.COM BENCH.COM NIGHTBEACON-SIM WORK-DIR
# BENCH.COM is loaded first and plays the scenario's script (timed in timer ticks
# of about 55 ms); the program's screen is redirected to SCREEN.TXT, its exit code
# caught by "if errorlevel", and BENCH /R reports ticks, vectors and port changes.
# Where the text does not depend on timing, the screen must equal what
# nightbeacon-sim prints for the same keys.
set -u
Name=$1 Program=$2 Bench=$3 Sim=$4 Work=$5

Failures=0
fail() { echo "FAIL [$Name]: $*"; Failures=$((Failures + 1)); }

rm -rf "$Work"
mkdir -p "$Work/c" "$Work/home"

# Runs DOSBox once on the bench script given on standard input. Afterwards:
# $Rc the program's exit code, $Screen and $Report (text with CR removed),
# $Log the log file's path (DOS upper-cases new names) or empty. With $Image set,
# that FAT disk image is drive D: and the program runs there, so its log is on it.
run_dos() {
    local C=$Work/c
    cp "$Program" "$C/NIGHTBCN.COM"
    cp "$Bench" "$C/BENCH.COM"
    sed 's/$/\r/' > "$C/SCRIPT.TXT"
    {
        echo '@echo off'
        echo 'BENCH SCRIPT.TXT > BENCHIN.TXT'
        [ -n "${Before_Program:-}" ] && echo "$Before_Program"
        if [ -n "${Image:-}" ]; then echo 'D:'; echo 'C:\NIGHTBCN > C:\SCREEN.TXT'
        elif [ -n "${On_Console:-}" ]; then echo 'NIGHTBCN'; else echo 'NIGHTBCN > SCREEN.TXT'; fi
        # A redirection on an if line runs even when the test fails, so the code
        # goes through a variable; the last true test leaves the code in it.
        for N in $(seq 0 255); do echo "if errorlevel $N set RC=$N"; done
        echo 'echo %RC% > C:\RC.TXT'
        [ -n "${Image:-}" ] && echo 'C:'
        [ -n "${After_Program:-}" ] && echo "$After_Program"
        echo 'BENCH /R > REPORT.TXT'
        echo 'exit'
    } | sed 's/$/\r/' > "$C/RUN.BAT"
    cat > "$Work/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
machine=${Machine:-svga_s3}
memsize=4
[cpu]
core=normal
cycles=fixed 3000
[joystick]
joysticktype=none
[speaker]
disney=true
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=false
ems=false
umb=false
[autoexec]
mount c "$C"
${Image:+imgmount d "$Image" -t floppy}
c:
RUN.BAT
EOF
    HOME=$Work/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        timeout 120 dosbox -conf "$Work/dosbox.conf" -noconsole > "$Work/dosbox.out" 2>&1
    [ $? -eq 124 ] && fail "DOSBox did not end within 120 s"
    Rc=$(tr -d '\r ' < "$C/RC.TXT" 2>/dev/null)
    Screen=$(tr -d '\r' < "$C/SCREEN.TXT" 2>/dev/null)
    Screen_Lines=$(tr -d '\f' <<< "$Screen")
    Report=$(tr -d '\r' < "$C/REPORT.TXT" 2>/dev/null)
    Log=$(find "$C" -maxdepth 1 -iname somna.out | head -1)
    if [ -n "${Image:-}" ]; then
        Log=
        mcopy -n -o -i "$Image" ::SOMNA.OUT "$Work/image.out" 2>/dev/null && Log=$Work/image.out
    fi
    grep -q '^BENCH: [0-9]* events' "$C/BENCHIN.TXT" || fail "bench not loaded: $(cat "$C/BENCHIN.TXT")"
    # DOSBox reports every access outside the machine's memory: a stray pointer.
    grep -q 'Illegal' "$Work/dosbox.out" && fail "memory accessed outside RAM: $(grep -m3 Illegal "$Work/dosbox.out")"
}

# The log without CRs, checking that every line ended in CR LF. It runs inside $(),
# so a fault found here comes out in the text and fails the caller's check of it.
log_text() {
    [ -n "$Log" ] || { fail "no log file"; return; }
    if [ -s "$Log" ] && [ "$(grep -c $'\r$' "$Log")" != "$(wc -l < "$Log")" ]; then
        fail "a log line does not end in CR LF"
    fi
    tr -d '\r' < "$Log"
}

expect_rc() { [ "$Rc" = "$1" ] || fail "exit code '$Rc', expected $1"; }

# The report says every event was played and every vector is back where it was.
expect_bench_intact() {
    local Events
    Events=$(sed -n 's/^events //p' <<< "$Report")
    [ -n "$Events" ] && [ "${Events% of *}" = "${Events#* of }" ] ||
        fail "bench played only '$Events' events: the tick no longer reaches it"
    for V in 1C 15 1B 23; do
        grep -qx "vector $V kept" <<< "$Report" || fail "vector $V not given back"
    done
    grep -qx 'changes' <<< "$Report" || fail "bench lost port changes"
    grep -qx 'keys left 0' <<< "$Report" || fail "keys left over: $(grep '^keys' <<< "$Report")"
}

# Port changes as "TICK LED SPEAKER" lines.
changes() { sed -n '/^changes$/,/^screen$/p' <<< "$Report" | sed '1d;$d'; }
# The text screen as the program left it, one line per row.
screen_rows() { sed -n '/^screen$/,$p' <<< "$Report" | tail -n +2; }

expect_screen_line() { grep -qxF -- "$1" <<< "$Screen_Lines" || fail "no screen line '$1'"; }
expect_screen_match() { grep -qxE -- "$1" <<< "$Screen_Lines" || fail "no screen line matching '$1'"; }

# The screen stream must be the one nightbeacon-sim gives for the scenario on
# standard input, runs of one repeated line counted once (how many passes a wait
# lasts depends on the machine's speed). Files named in $Sim_Files are copied in.
expect_same_as_sim() {
    local Dir=$Work/sim
    mkdir -p "$Dir"
    cat > "$Work/sim.scn"
    for F in ${Sim_Files:-}; do cp "$F" "$Dir/somna.out"; done
    (cd "$Dir" && "$Sim" "$Work/sim.scn" > "$Work/sim.out") || fail "nightbeacon-sim failed"
    uniq "$Work/sim.out" > "$Work/sim.norm"
    printf '%s\n' "$Screen" | uniq > "$Work/dos.norm"
    diff "$Work/sim.norm" "$Work/dos.norm" > "$Work/screen.diff" ||
        fail "screen differs from nightbeacon-sim:$(head -20 "$Work/screen.diff")"
}

Time='[ 12][0-9]:[ 0-9][0-9]:[ 0-9][0-9]'

case $Name in
start_and_exit)
    # Both start screens, then F1 in the first pass: the whole stream is the same as
    # on the virtual PC, the log holds the closing record alone, and the tick, the
    # Ctrl-Break and Ctrl-C vectors are back after the program ended.
    run_dos <<'EOF'
2 key Enter F10 F1
60 mark
EOF
    expect_rc 0
    expect_bench_intact
    expect_same_as_sim <<'EOF'
at 0 key Enter F10 F1
EOF
    Lines=$(log_text)
    grep -qxE "# 0 $Time File Closed" <<< "$Lines" && [ "$(wc -l <<< "$Lines")" = 1 ] ||
        fail "log is not the closing record alone: $Lines"
    # The first pass flashes once (Mode 3) and leaves the LEDs dark; no tone.
    changes | awk '$2 == "01" { on++ } $3 != "0" { tone++ }
        END { exit !(on >= 1 && tone == 0) }' || fail "no LED flash, or a tone: $(changes)"
    [ "$(changes | tail -1 | cut -d' ' -f2)" = 00 ] || fail "LEDs left lit"
    ;;

existing_log)
    # An existing log with an end-of-file mark in its last 128 bytes is cut there,
    # and the closing record follows the last whole line.
    printf '# old record\r\n\032junk after the mark' > "$Work/c/SOMNA.OUT"
    cp "$Work/c/SOMNA.OUT" "$Work/old.out"
    run_dos <<'EOF'
2 key Enter Enter F1
EOF
    expect_rc 0
    expect_screen_line "Appending to existing Out_File"
    Sim_Files=$Work/old.out expect_same_as_sim <<'EOF'
at 0 key Enter Enter F1
EOF
    Lines=$(log_text)
    [ "$(head -1 <<< "$Lines")" = "# old record" ] && grep -qxE "# 0 $Time File Closed" <<< "$(tail -1 <<< "$Lines")" &&
        [ "$(wc -l <<< "$Lines")" = 2 ] || fail "log not cut at the mark: $Lines"
    ;;

on_old_processor)
    # The program built with a processor probe that answers as an 8086 or an 80286:
    # it says so and ends with code 1 before it takes any vector or makes a log.
    run_dos <<< '2 mark'
    expect_rc 1
    expect_bench_intact
    [ "$Screen" = "NightBeacon needs an 80386 or later." ] || fail "screen: $Screen"
    [ -z "$Log" ] || fail "a log was made"
    ;;

full_fat_disk)
    # The log on a FAT disk image that is full but for 10 bytes in the log's last
    # cluster: the closing record fails part way, the failure line is shown and the
    # program still ends normally; the earlier content is whole. The cut-back of
    # the part that landed needs a file system that shortens a file on a write of
    # no bytes: DOS does, DOSBox 0.74's driver for disk images does not, so there
    # the part may stay (a mounted host directory cuts it back).
    export MTOOLS_SKIP_CHECK=1
    Image=$Work/disk.img
    Mkfs=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
    "$Mkfs" -C -F 12 "$Image" 360 > /dev/null || fail "mkfs.fat failed"
    Old=$(printf '# old record %999s\r' '' | tr ' ' '.')
    printf '%s\n' "$Old" > "$Work/SOMNA.OUT"
    [ "$(stat -c %s "$Work/SOMNA.OUT")" = 1014 ] || fail "old log is not 1014 bytes"
    Free=$(mdir -i "$Image" :: | sed -n 's/^ *\([0-9 ]*\) bytes free$/\1/p' | tr -d ' ')
    head -c $((Free - 1024)) /dev/zero > "$Work/FILLER.BIN"
    mcopy -i "$Image" "$Work/FILLER.BIN" "$Work/SOMNA.OUT" :: || fail "mcopy failed"
    Image=$Image run_dos <<'EOF'
2 key Enter Enter F1
60 mark
EOF
    expect_rc 0
    expect_bench_intact
    expect_screen_line "Appending to existing Out_File"
    expect_screen_line "Could not append Out_File."
    grep -q "File Closed" <<< "$Screen" && fail "closing record reported as written"
    [ -n "$Log" ] || fail "no log on the image"
    Lines=$(tr -d '\r' < "$Log")
    [ "$(head -1 <<< "$Lines")" = "${Old%$'\r'}" ] || fail "the old record was damaged"
    Rest=$(tail -c +1015 "$Log")
    # Nothing, or the 10 bytes of the closing record that found room.
    [ -z "$Rest" ] || [[ "$Rest" =~ ^"# "[0-9]" "[\ 0-9][0-9]:[\ 0-9][0-9]:$ ]] ||
        fail "after the old content, not the cut-back or the record's first 10 bytes: '$Rest'"
    ;;

ctrl_z_marks)
    # End marks at 10, 100 and 200 of 300 bytes: the start-up open cuts at 200 and
    # the first record's open at 100; no later open may reach the mark at 10 and
    # take the records this run wrote.
    Old=$(for I in $(seq 0 299); do printf "\\x$(printf %x $((97 + I % 26)))"; done)
    printf "$Old" | sed 's/./\x1A/11; s/./\x1A/101; s/./\x1A/201' > "$Work/c/SOMNA.OUT"
    [ "$(stat -c %s "$Work/c/SOMNA.OUT")" = 300 ] || fail "old log is not 300 bytes"
    head -c 100 "$Work/c/SOMNA.OUT" > "$Work/kept.out"
    run_dos <<'EOF'
2 key Enter Enter
10 button press
30 button press
50 key F1
70 mark
EOF
    expect_rc 0
    expect_bench_intact
    cmp -s -n 100 "$Work/kept.out" "$Log" || fail "the first 100 bytes of the old log changed"
    # The kept bytes end in the middle of a line: the first record starts a line of
    # its own.
    Lines=$(tail -c +101 "$Log" | tr -d '\r')
    Expected="
# 3 T Button Pressed
# 0 T Button Pressed
# 0 T File Closed"
    [ "$(sed -E "s/$Time/T/" <<< "$Lines")" = "$Expected" ] ||
        fail "not both button records and the closing record after the kept bytes: $Lines"
    ;;

low_memory)
    # Less than a whole 64 KiB segment left for the program: it says so and ends
    # with code 8 before it takes anything.
    Before_Program='LOADFIX -560 > LOADFIX.TXT' After_Program='LOADFIX -f > NUL' run_dos <<< '2 mark'
    expect_rc 8
    expect_bench_intact
    [ "$Screen" = "Not enough memory" ] || fail "screen: $Screen ($(cat "$Work/c/LOADFIX.TXT"))"
    [ -z "$Log" ] || fail "a log was made"
    ;;

log_removed)
    # The log removed while the program runs: the limits block is lost with one
    # failure line, F4 makes the log anew, and the closing record follows the
    # purge header.
    run_dos <<'EOF'
2 key Enter Enter
10 remove SOMNA.OUT
20 key F3
20 line 3
20 line 180
20 line 30
20 line 300
20 line 3
20 line 400
20 line 200
40 key F4
50 key F1
70 mark
EOF
    expect_rc 0
    expect_bench_intact
    [ "$(grep -cxF "Could not append Out_File." <<< "$Screen_Lines")" = 1 ] ||
        fail "not one failure line: $(grep -c "Could not" <<< "$Screen_Lines")"
    grep -q "Limits Updated" <<< "$Screen" && fail "limits reported as updated"
    expect_screen_line "Output File Purged"
    expect_screen_line "File Closed"
    expect_same_as_sim <<'EOF'
at 0 key Enter Enter
at 0.5 log remove
at 1 key F3
at 1 line 3
at 1 line 180
at 1 line 30
at 1 line 300
at 1 line 3
at 1 line 400
at 1 line 200
at 2 key F4
at 3 key F1
EOF
    Lines=$(log_text)
    [ "$(head -1 <<< "$Lines")" = "# File Purged, Limits Are: 3 180 30 300 3" ] &&
        grep -qxE "# 0 $Time File Closed" <<< "$(tail -1 <<< "$Lines")" && [ "$(wc -l <<< "$Lines")" = 2 ] ||
        fail "log is not the purge header and the closing record: $Lines"
    ;;

sensor_and_button)
    # Invalid readings give the warning line; the button leaves Mode 3; a steady
    # movement of 10 raises the level to 10, which is logged with an R status line.
    run_dos <<'EOF'
2 key Enter Enter
2 sensor 65535
12 sensor 1000
20 button press
30 sensor 100 110
70 button press
90 key F1
110 mark
EOF
    expect_rc 0
    expect_bench_intact
    expect_screen_line "Reading =  -1 Goggles not connected or to far from your eye?"
    expect_screen_line "Reading =1000 Goggles not connected or to far from your eye?"
    expect_screen_match "# 3 $Time Button Pressed"
    expect_screen_match "# 0 $Time Button Pressed"
    expect_screen_match "R 1[01]0 10 +[0-9]+ $Time\.[ 0-9][0-9]"
    expect_screen_match "  1[01]0 10 +[0-9]+ $Time\.[ 0-9][0-9]"
    expect_screen_line "File Closed"
    Lines=$(log_text)
    grep -qxE "# 3 $Time Button Pressed" <<< "$Lines" || fail "no button record in Mode 3: $Lines"
    grep -qxE "# 0 $Time Button Pressed" <<< "$Lines" || fail "no button record in Mode 0: $Lines"
    grep -qxE "1[01]0 10 +[0-9]+ $Time" <<< "$Lines" || fail "no level record: $Lines"
    grep -qxE "#[ 0-9][0-9] $Time File Closed" <<< "$(tail -1 <<< "$Lines")" || fail "no closing record last"
    # The LEDs flash in Mode 3, stay dark in Mode 0, and flash again after the second press.
    changes | awk '$2 == "01" && $1 < 24 { before++ } $2 == "01" && $1 > 34 && $1 < 70 { dark++ }
        $2 == "01" && $1 > 74 { after++ } END { exit !(before >= 1 && dark == 0 && after >= 1) }' ||
        fail "LEDs not flashing only outside Mode 0: $(changes)"
    ;;

dialog_and_purge)
    # F4 purges the log; F3 asks all seven values again when the rule is broken,
    # takes the accepted forms of a number, and logs the limits block; F2 clears.
    run_dos <<'EOF'
2 key Enter Enter F4 F3
2 line 3
2 line 180
2 line 30
2 line 210
2 line 3
2 line 400
2 line 200
2 line $1F
2 line 12 34
2 line  +7
2 line 20
2 type 3x
2 key Backspace F1 Enter
2 line -1
2 line abc
2 line 60
2 key F2 F1
40 mark
EOF
    expect_rc 0
    expect_bench_intact
    expect_same_as_sim <<'EOF'
at 0 key Enter Enter F4 F3
at 0 line 3
at 0 line 180
at 0 line 30
at 0 line 210
at 0 line 3
at 0 line 400
at 0 line 200
at 0 line $1F
at 0 line 12 34
at 0 line  +7
at 0 line 20
at 0 type 3x
at 0 key Backspace F1 Enter
at 0 line -1
at 0 line abc
at 0 line 60
at 0 key F2 F1
EOF
    expect_screen_line "Output File Purged"
    expect_screen_line "Limits Updated"
    Lines=$(log_text)
    Expected=$(printf '%s\n' \
        "# File Purged, Limits Are: 3 180 30 300 3" \
        "#   TIME New Limits Are:" \
        "#   REM threshold = 31" \
        "#   Flash Duration =  12" \
        "#   Time between REM detection & LED activations =   7" \
        "#   Minimum time between REM detections =  20" \
        "#   Number of REM detections before turning on alarm =  3" \
        "#   Alarm Frequency = 65535" \
        "#   Flash Delay =   60" \
        "# 0 TIME File Closed")
    Got=$(sed -E "s/$Time/TIME/" <<< "$Lines")
    [ "$Got" = "$Expected" ] || fail "log differs:$(diff <(echo "$Expected") <(echo "$Got"))"
    ;;

rem_episode)
    # Small parameters through F3, then a steady movement: a detection, LEDs on,
    # the end of the flash period with nine beeps, a second detection, the alarm
    # tone, and the goggle button that ends it.
    run_dos <<'EOF'
2 key Enter Enter F3
2 line 3
2 line 1
2 line 0
2 line 2
2 line 2
2 line 800
2 line 100
2 sensor 100 110
30 button press
340 button press
360 key F1
380 mark
EOF
    expect_rc 0
    expect_bench_intact
    Events=$(grep -E '^#   ' <<< "$Screen_Lines" | sed -E "s/^#   $Time//")
    Expected=$(printf '%s\n' " REM Detected, Event Queued" " Queued REM Detection Processed, LEDs ON" \
        " LEDs OFF" " REM Detected, Event Queued" " Queued REM Detection Processed, LEDs ON" " Alarm On")
    [ "$Events" = "$Expected" ] || fail "events on the screen:$(diff <(echo "$Expected") <(echo "$Events"))"
    expect_screen_match "# 4 $Time Button Pressed"
    Logged=$(log_text | grep -E "^#   $Time " | grep -v 'New Limits' | sed -E "s/^#   $Time//")
    [ "$Logged" = "$Expected" ] || fail "events in the log:$(diff <(echo "$Expected") <(echo "$Logged"))"
    # Nine beeps, then one steady tone until the button, with the LEDs flashing
    # during the alarm and dark during the beeps.
    changes > "$Work/changes.txt"
    awk 'prev != "3" && $3 == "3" { tones++; if (tones == 10) alarm = $1 }
         $3 == "3" && $2 == "01" && tones < 10 { lit_beep++ }
         $2 == "01" && alarm && $3 == "3" { lit_alarm++ }
         { prev = $3 }
         END { exit !(tones == 10 && lit_beep == 0 && lit_alarm >= 2 && prev == "0") }' "$Work/changes.txt" ||
        fail "not nine beeps, then an alarm with the LEDs flashing, ended by the button: $(tr '\n' ';' < "$Work/changes.txt")"
    # The alarm sounds until the button is handled (after its release, 500 ms on).
    awk 'prev != "3" && $3 == "3" { n++ } n == 10 && $3 == "0" && !off { off = $1 }
         { prev = $3 } END { exit !(off >= 342 && off <= 360) }' "$Work/changes.txt" ||
        fail "the alarm did not end with the button"
    ;;

on_console | on_hercules)
    # Not redirected, the program writes to the console and clears it through the
    # video BIOS: after F2 the screen holds only what came after, from the top. On a
    # monochrome adapter the bench finds the text at B000h.
    [ "$Name" = on_hercules ] && Machine=hercules
    On_Console=1 run_dos <<'EOF'
2 key Enter Enter F2 F1
40 mark
EOF
    expect_rc 0
    expect_bench_intact
    Expected=$(printf '%s\n' "Reading =   0 Goggles not connected or to far from your eye?" "File Closed")
    Rows=$(screen_rows | sed '/^$/d')
    [ "$Rows" = "$Expected" ] || fail "screen after F2 and F1:$(diff <(echo "$Expected") <(echo "$Rows"))"
    [ "$(screen_rows | head -2)" = "$Expected" ] || fail "the clear did not put the cursor top left"
    ;;

break_during_alarm)
    # Ctrl-Break while the alarm sounds: the exit silences the speaker, and the
    # LEDs are left dark.
    run_dos <<'EOF'
2 key Enter Enter F3
2 line 3
2 line 1
2 line 0
2 line 2
2 line 1
2 line 800
2 line 100
2 sensor 100 110
30 button press
200 break
230 mark
EOF
    expect_rc 255
    expect_bench_intact
    expect_screen_match "#   $Time Alarm On"
    grep -q "File Closed" <<< "$Screen" && fail "closing line after Ctrl-Break"
    changes > "$Work/changes.txt"
    awk '$3 == "3" && $1 < 200 { sounding = 1 } { last = $0 }
         END { split(last, F, " "); exit !(sounding && F[2] == "00" && F[3] == "0") }' "$Work/changes.txt" ||
        fail "the alarm did not sound, or the exit left the speaker or the LEDs on: $(tail -3 "$Work/changes.txt" | tr '\n' ';')"
    ;;

break_in_loop | break_at_start_screen)
    # Ctrl-Break ends the program with 255 and no closing record, and every vector
    # is given back: the bench's later mark still happens, so ticks still reach it.
    if [ "$Name" = break_in_loop ]; then
        run_dos <<< $'2 key Enter Enter\n30 break\n60 mark'
    else
        run_dos <<< $'10 break\n40 mark'
    fi
    expect_rc 255
    expect_bench_intact
    grep -q "File Closed" <<< "$Screen" && fail "closing line after Ctrl-Break"
    if [ "$Name" = break_in_loop ]; then
        [ -z "$(log_text)" ] || fail "log not empty after Ctrl-Break: $(log_text)"
        [ "$(changes | tail -1 | cut -d' ' -f2)" = 00 ] || fail "LEDs left lit"
    else
        [ -z "$Log" ] || fail "log made before the start screens were left"
        grep -q "Press Any Key to Continue" <<< "$Screen" || fail "start screen not shown"
        grep -q "Function Keys" <<< "$Screen" && fail "help screen shown after Ctrl-Break"
    fi
    ;;

break_with_button_held)
    # A goggle button that stays held keeps the sampler in its release wait for
    # ever; Ctrl-Break still ends the program there, with every vector back.
    run_dos <<'EOF'
2 key Enter Enter
10 button down
40 break
70 mark
EOF
    expect_rc 255
    expect_bench_intact
    grep -q "File Closed" <<< "$Screen" && fail "closing line after Ctrl-Break"
    grep -q "Button Pressed" <<< "$Screen" && fail "the held button was taken as released"
    Reads=$(sed -n 's/^reads [0-9]* positions \([0-9]*\) buttons$/\1/p' <<< "$Report")
    [ "${Reads:-0}" -gt 100 ] || fail "the release wait did not read the button: $(grep '^reads' <<< "$Report")"
    ;;

break_during_flash)
    # Flash_Delay 5000, set in the first pass: the program starts in Mode 3, so the
    # LEDs are then lit for 5 s at a time. Ctrl-Break in the middle of that wait
    # ends the program at once and the LEDs go dark with it.
    run_dos <<'EOF'
2 key Enter Enter F3
2 line 3
2 line 180
2 line 30
2 line 300
2 line 3
2 line 400
2 line 5000
60 break
150 mark
EOF
    expect_rc 255
    expect_bench_intact
    changes > "$Work/changes.txt"
    awk '$2 == "01" && $1 < 60 { lit = 1 } $2 == "00" && $1 >= 60 && !dark { dark = $1 }
         END { exit !(lit && dark && dark <= 66) }' "$Work/changes.txt" ||
        fail "the LEDs were not lit at the break, or not put out at once: $(tr '\n' ';' < "$Work/changes.txt")"
    [ "$(changes | tail -1 | cut -d' ' -f2)" = 00 ] || fail "LEDs left lit"
    ;;

ctrl_c_at_start_screen | ctrl_c_in_loop | ctrl_c_in_dialog)
    # Ctrl-C reaches the program as key 03h; it is Ctrl-Break wherever a key is
    # read, and it is taken out of the keyboard buffer.
    case $Name in
    ctrl_c_at_start_screen) run_dos <<< $'10 key Ctrl-C\n40 mark' ;;
    ctrl_c_in_loop) run_dos <<< $'2 key Enter Enter\n20 key Ctrl-C\n50 mark' ;;
    ctrl_c_in_dialog) run_dos <<< $'2 key Enter Enter F3\n2 line 3\n20 type 18\n20 key Ctrl-C\n50 mark' ;;
    esac
    expect_rc 255
    expect_bench_intact
    grep -q "File Closed" <<< "$Screen" && fail "closing line after Ctrl-C"
    grep -q "Limits Updated" <<< "$Screen" && fail "the dialog went on after Ctrl-C"
    if [ "$Name" = ctrl_c_at_start_screen ]; then
        grep -q "Press Any Key to Continue" <<< "$Screen" || fail "start screen not shown"
        grep -q "Function Keys" <<< "$Screen" && fail "Ctrl-C taken as any key"
        [ -z "$Log" ] || fail "log made before the start screens were left"
    else
        [ -z "$(log_text)" ] || fail "log not empty after Ctrl-C: $(log_text)"
    fi
    ;;

*)
    echo "unknown scenario $Name"
    exit 2
    ;;
esac

if [ "$Failures" -ne 0 ]; then
    echo "[$Name] $Failures failure(s); files in $Work"
    exit 1
fi
echo "[$Name] passed"
